# Run by ctest after the driver's tests are listed: the driver's probes carry the
# fidelity label beside their guest's.
if(driver_Probes)
  set_tests_properties(${driver_Probes} PROPERTIES LABELS "driver;fidelity")
endif()
if(driver_arm64_Probes)
  set_tests_properties(${driver_arm64_Probes} PROPERTIES LABELS "driver-arm64;fidelity")
endif()
