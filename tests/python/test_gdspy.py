"""A library another tool builds in memory is drawn from its bytes as from
its file."""

import io

from conftest import need_module
import quillmask


def test_gdspy_library_as_bytes_draws_as_its_file(tmp_path):
    gdspy = need_module("gdspy")
    lib = gdspy.GdsLibrary(name="MEM", unit=1e-6, precision=1e-9)
    leaf = gdspy.Cell("LEAF")
    lib.add(leaf)
    leaf.add(gdspy.Rectangle((0, 0), (2, 1), layer=1))
    leaf.add(gdspy.FlexPath([(0, 2), (3, 2), (3, 5)], 0.2, layer=2).to_polygonset())
    leaf.add(gdspy.Polygon([(0, 0), (1, 3), (-1, 2)], layer=3))
    top = gdspy.Cell("TOP")
    lib.add(top)
    top.add(gdspy.CellReference(leaf, (0, 0)))
    top.add(gdspy.CellReference(leaf, (5, 0), rotation=90, x_reflection=True))
    top.add(gdspy.CellArray(leaf, 4, 3, (4, 6), (10, 0)))
    top.add(gdspy.Label("gdspy", (1, -1), layer=4))
    buf = io.BytesIO()
    stamp = __import__("datetime").datetime(2024, 1, 1)
    lib.write_gds(buf, timestamp=stamp)
    data = buf.getvalue()
    path = tmp_path / "mem.gds"
    lib.write_gds(str(path), timestamp=stamp)
    from_bytes = quillmask.Library(data)
    from_file = quillmask.Library(path)
    assert from_bytes.top_cells == from_file.top_cells == ["TOP"]
    assert from_bytes.png("TOP", size=600) == from_file.png("TOP", size=600)
    assert from_bytes.html("TOP") == from_file.html("TOP")
