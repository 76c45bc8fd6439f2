import threading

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


def test_handlers_serve_objects_on_several_threads(tmp_path):
    # Every load of an empty file shows a notice, and every load yields, on threads that run
    # with the GIL released.
    empty = tmp_path / "empty.jpg"
    empty.write_bytes(b"")
    notices, yields = [], []
    tavrine.set_notice_handler(notices.append)
    tavrine.set_yield_handler(lambda: yields.append(1))

    def work():
        r = tavrine.Resize()
        for _ in range(500):
            r.LoadSoucePic(str(empty))

    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    tavrine.set_notice_handler(None)
    tavrine.set_yield_handler(None)
    assert len(notices) == len(yields) == 8 * 500
    assert all(n.startswith("9 - ") for n in notices)
