# Skipped cases (an interpreter missing from this machine) show their reason.
def pytest_configure(config):
    if "s" not in config.option.reportchars:
        config.option.reportchars += "s"
