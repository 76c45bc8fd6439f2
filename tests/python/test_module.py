import tavrine


def test_error_carries_number_and_description():
    e = tavrine.Error(1, "Invalid Sampling Value")
    assert (e.number, e.description) == (1, "Invalid Sampling Value")
    assert str(e) == "1:Invalid Sampling Value"


def test_handlers_can_be_set_and_restored():
    tavrine.set_notice_handler(lambda text: None)
    tavrine.set_yield_handler(lambda: None)
    tavrine.set_notice_handler(None)
    tavrine.set_yield_handler(None)
