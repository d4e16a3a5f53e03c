"""Runs a table of cases, each a name and a check that returns what went wrong, or None."""


def run(cases):
    """Prints one line a case; returns the exit status: 1 if any case failed."""
    failed = 0
    for name, check in cases:
        problem = check()
        print(f"{'FAIL' if problem else 'ok  '} {name}{': ' + problem if problem else ''}")
        failed += problem is not None
    return 1 if failed else 0
