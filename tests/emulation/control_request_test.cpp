// USBTMC_IOCTL_CTRL_REQUEST against an instrument, as the driver passes a caller's
// control request on: the class requests answered as on the wire, with their
// effects, and what the driver or the bus refuses.
#include "control_request.h"
#include "ioctl_node.h"

#include <gtest/gtest.h>

#include <linux/usb/ch9.h>
#include <linux/usb/tmc.h>

#include <cerrno>

namespace {

constexpr std::uint8_t class_in = USB_DIR_IN | USB_TYPE_CLASS | USB_RECIP_INTERFACE;

class ControlRequest : public ::testing::Test {
  protected:
    int request(std::uint8_t type, std::uint8_t request, std::uint16_t length, std::string& data) {
        usbtmc_request setup{type, request, 0, 0, length};
        sim::IoctlCall call = node_.ioctl_call();
        return sim::control_request(call, setup, data);
    }

    emulation_test::Node node_;
};

TEST_F(ControlRequest, GetCapabilitiesGivesTheInstrumentsAnswerCutToTheLength) {
    std::string whole, cut;
    EXPECT_EQ(request(class_in, USBTMC_REQUEST_GET_CAPABILITIES, 0x18, whole), 0x18);
    ASSERT_EQ(whole.size(), 0x18u);
    EXPECT_EQ(static_cast<std::uint8_t>(whole[0]), USBTMC_STATUS_SUCCESS);
    EXPECT_EQ(request(class_in, USBTMC_REQUEST_GET_CAPABILITIES, 2, cut), 2);
    EXPECT_EQ(cut, whole.substr(0, 2));
}

TEST_F(ControlRequest, InitiateClearDropsThePendingReply) {
    node_.instrument().write("*IDN?");
    std::string data;
    EXPECT_EQ(request(class_in, USBTMC_REQUEST_INITIATE_CLEAR, 1, data), 1);
    EXPECT_EQ(static_cast<std::uint8_t>(data.at(0)), USBTMC_STATUS_SUCCESS);
    EXPECT_FALSE(node_.instrument().read(4096).bytes);
}

struct Refusal {
    const char* name;
    std::uint8_t type;
    std::uint8_t request;
    std::uint16_t length;
    bool unplugged;
    int result;
};

class ControlRequestRefusal : public ControlRequest,
                              public ::testing::WithParamInterface<Refusal> {};

TEST_P(ControlRequestRefusal, FailsAsTheDriverMakesIt) {
    if (GetParam().unplugged) {
        node_.instrument().unplug();
    }
    std::string data;
    EXPECT_EQ(request(GetParam().type, GetParam().request, GetParam().length, data),
              GetParam().result);
    EXPECT_TRUE(data.empty());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, ControlRequestRefusal, ::testing::Values(
    // The driver's own buffer holds 4096 bytes.
    Refusal{"data_stage_past_the_drivers_buffer", class_in, USBTMC_REQUEST_GET_CAPABILITIES,
            4097, false, -EMSGSIZE},
    // The instrument answers only its class requests; the control endpoint stalls.
    Refusal{"standard_request", USB_DIR_IN | USB_TYPE_STANDARD | USB_RECIP_DEVICE,
            USB_REQ_GET_STATUS, 2, false, -EPIPE},
    Refusal{"class_request_it_does_not_know", class_in, 99, 1, false, -EPIPE},
    Refusal{"after_an_unplug", class_in, USBTMC_REQUEST_GET_CAPABILITIES, 0x18, true, -ENODEV}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

} // namespace
