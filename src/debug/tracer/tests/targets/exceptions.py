def handled():
    try:
        raise ValueError("handled")
    except ValueError:
        pass


handled()
raise KeyError("unhandled")
