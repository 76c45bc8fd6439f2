import threading

import pytest

import tavrine


def test_error_carries_number_and_description():
    e = tavrine.Error(1, "Invalid Sampling Value")
    assert (e.number, e.description) == (1, "Invalid Sampling Value")
    assert str(e) == "1:Invalid Sampling Value"


def test_handlers_take_notices_and_yields_until_restored(tmp_path, capfd):
    empty = tmp_path / "empty.jpg"
    empty.write_bytes(b"")
    notices, yields = [], []
    r = tavrine.Resize()
    tavrine.set_notice_handler(notices.append)
    tavrine.set_yield_handler(lambda: yields.append(1))
    r.LoadSoucePic(str(empty))
    assert len(notices) == len(yields) == 1
    assert capfd.readouterr().err == ""
    tavrine.set_notice_handler(None)
    tavrine.set_yield_handler(None)
    r.LoadSoucePic(str(empty))
    assert len(notices) == len(yields) == 1
    assert capfd.readouterr().err == "tavrine: %s\n" % notices[0]  # the default: one line


def test_size_modes_and_failure_numbers_have_the_interface_values():
    assert [tavrine.SIZE_EXACT, tavrine.SIZE_FIXED_WIDTH, tavrine.SIZE_FIXED_HEIGHT,
            tavrine.SIZE_SCALE] == [0, 1, 2, 3]
    assert {n: getattr(tavrine, n) for n in dir(tavrine) if n.startswith("ERROR_")} == {
        "ERROR_ENCODER": 1, "ERROR_INVALID_ARGUMENT": 5, "ERROR_OVERFLOW": 6,
        "ERROR_OUT_OF_MEMORY": 7, "ERROR_SUBSCRIPT": 9, "ERROR_DIVISION_BY_ZERO": 11,
        "ERROR_TYPE_MISMATCH": 13, "ERROR_INTERNAL": 51, "ERROR_FILE_NOT_FOUND": 53,
        "ERROR_DEVICE_IO": 57, "ERROR_DISK_FULL": 61, "ERROR_PERMISSION_DENIED": 70,
        "ERROR_PATH_FILE_ACCESS": 75, "ERROR_PATH_NOT_FOUND": 76, "ERROR_OBJECT_NOT_SET": 91,
        "ERROR_INVALID_PICTURE": 481}


@pytest.mark.threads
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
