"""Several threads draw from one library at once, with the same bytes as one."""

import threading

import quillmask
from conftest import TILE_CONFIG


def test_two_threads_draw_the_same_pictures(tile):
    lib = quillmask.Library(tile, tolerant=True)
    layers = quillmask.Layers.load(TILE_CONFIG)
    (cell,) = lib.top_cells
    want = lib.png(cell, size=1200, layers=layers)
    got = [None] * 4
    start = threading.Barrier(len(got))

    def draw(k):
        start.wait()
        got[k] = lib.png(cell, size=1200, layers=layers) if k % 2 == 0 else lib.html(cell, layers=layers)

    threads = [threading.Thread(target=draw, args=(k,)) for k in range(len(got))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert got[0] == want and got[2] == want
    assert got[1] == got[3] == lib.html(cell, layers=layers)
