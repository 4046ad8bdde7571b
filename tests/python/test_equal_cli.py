"""Every drawing made through Python has the bytes the command line writes
for the same library, cell, configuration and options."""

from pathlib import Path

import pytest

import quillmask
from conftest import TILE_CONFIG, run_cli

# (Python keyword arguments, the command line's options) of the picture.
PNG_CASES = [
    ({}, []),
    ({"size": 300}, ["--png-size", "300"]),
    ({"scale": 0.25}, ["--png-scale", "0.25"]),
    ({"size": 400, "window": (0.5, 0.25, 3.0, 2.5)}, ["--png-size", "400", "--window", "0.5,0.25,3.0,2.5"]),
    ({"size": 250, "background": "#102030", "oversample": 2},
     ["--png-size", "250", "--png-background", "#102030", "--png-oversample", "2"]),
    ({"size": 200, "background": "black", "oversample": 3},
     ["--png-size", "200", "--png-background", "black", "--png-oversample", "3"]),
]
# (the method, its keyword arguments, the --only word, the command line's options)
BYTE_CASES = [("png", kw, "png", opts) for kw, opts in PNG_CASES] + [
    ("svg", {}, "svg", []),
    ("svg", {"detail": 2}, "svg", ["--svg-detail", "2"]),
    ("html", {}, "html", []),
    ("glb", {}, "glb", []),
]


def cli_drawing(cli, lib_path: Path, cell: str, config: Path, word: str, opts, tmp_path: Path, tolerant=False) -> bytes:
    out = tmp_path / f"cli.{word}"
    args = ["-i", lib_path, "-s", cell, "-c", config, "--only", word, f"--{word}file", out, *opts]
    if tolerant:
        args.insert(0, "-t")
    r = run_cli(cli, tmp_path, *args)
    assert r.returncode == 0, r.stderr
    return out.read_bytes()


def as_bytes(v) -> bytes:
    return v.encode("utf-8", "surrogateescape") if isinstance(v, str) else v


@pytest.mark.parametrize("method,kwargs,word,opts", BYTE_CASES, ids=[f"{c[0]}{i}" for i, c in enumerate(BYTE_CASES)])
def test_hierarchy_bytes_equal_the_command_line(cli, hier, tmp_path, method, kwargs, word, opts):
    config = hier.with_suffix(".config")
    lib = quillmask.Library(hier)
    mine = as_bytes(getattr(lib, method)("TOP", layers=config, **kwargs))
    assert mine == cli_drawing(cli, hier, "TOP", config, word, opts, tmp_path)


@pytest.mark.parametrize("method,kwargs,word,opts", [c for c in BYTE_CASES if c[1] in ({}, {"size": 300})],
                         ids=["png", "png300", "svg", "html", "glb"])
def test_routed_tile_bytes_equal_the_command_line(cli, tile, tmp_path, method, kwargs, word, opts):
    lib = quillmask.Library(tile, tolerant=True)
    (cell,) = lib.top_cells
    mine = as_bytes(getattr(lib, method)(cell, layers=quillmask.Layers.load(TILE_CONFIG), **kwargs))
    assert mine == cli_drawing(cli, tile, cell, TILE_CONFIG, word, opts, tmp_path, tolerant=True)


@pytest.mark.parametrize("which", ["hier", "tile"])
def test_specified_drawings_equal_the_command_line(cli, hier, tile, tmp_path, capfd, which):
    # The page, the scene and the plot, written by draw() as by a run without --only.
    path, config, tolerant = (hier, hier.with_suffix(".config"), False) if which == "hier" else (tile, TILE_CONFIG, True)
    lib = quillmask.Library(path, tolerant=tolerant)
    cell = lib.top_cells[0]
    mine = tmp_path / "mine"
    mine.mkdir()
    lib.draw(cell, ps=mine / "a.ps", pov=mine / "a.pov", hpgl=mine / "a.plt", layers=config)
    r = run_cli(cli, tmp_path, *(["-t"] if tolerant else []), "-i", path, "-s", cell, "-c", config)
    assert r.returncode == 0, r.stderr
    for ext, theirs in (("ps", "result.ps"), ("pov", "result.pov"), ("plt", "result.plt")):
        assert (mine / f"a.{ext}").read_bytes() == (tmp_path / theirs).read_bytes(), ext
    # What the program prints (the names it passes, extents, scales) is not printed here.
    assert r.stdout and capfd.readouterr() == ("", "")


def test_draw_writes_the_other_drawings_too(cli, hier, tmp_path):
    config = hier.with_suffix(".config")
    lib = quillmask.Library(hier)
    lib.draw("TOP", png=tmp_path / "a.png", svg=tmp_path / "a.svg", layers=config, options={"--png-size": 321})
    assert (tmp_path / "a.png").read_bytes() == lib.png("TOP", size=321, layers=config)
    assert (tmp_path / "a.svg").read_text() == lib.svg("TOP", layers=config)


def test_library_from_compressed_and_bytes_is_the_same(hier, tmp_path):
    import gzip

    config = hier.with_suffix(".config")
    gz = tmp_path / "hier.gds.gz"
    gz.write_bytes(gzip.compress(hier.read_bytes()))
    want = quillmask.Library(hier).png("TOP", size=200, layers=config)
    assert quillmask.Library(gz).png("TOP", size=200, layers=config) == want
    assert quillmask.Library(hier.read_bytes()).png("TOP", size=200, layers=config) == want
    assert quillmask.Library(bytearray(gz.read_bytes())).png("TOP", size=200, layers=config) == want


def test_library_facts(hier):
    lib = quillmask.Library(hier)
    assert lib.cells == ["LEAF", "MID", "TOP"]
    assert lib.top_cells == ["TOP"]
    assert lib.units == (0.001, 1e-9)
    assert lib.extent("LEAF") == (-20, 0, 420, 620)  # the wire reaches past the box
    assert lib.largest_top_cell() == "TOP"


def test_layers_are_editable_and_drawn_as_edited(hier, tmp_path):
    config = hier.with_suffix(".config")
    layers = quillmask.Layers.load(config)
    assert [l.name for l in layers] == ["one", "two", "three", "wire", "text"]
    assert layers[1].hatch == "cross" and layers[0].fill and layers[0].datatype is None
    layers[1].color = (0.5, 0.5, 0.5)
    layers[1].hidden = True
    edited = config.read_text().replace(" red 0.1 green 0.3 blue 0.9\n", " red 0.5 green 0.5 blue 0.5\n", 1)
    edited = edited.replace("name two gdsno 2 hidden no", "name two gdsno 2 hidden yes")
    (tmp_path / "edited.config").write_text(edited)
    lib = quillmask.Library(hier)
    assert lib.png("TOP", size=200, layers=layers) == lib.png("TOP", size=200, layers=tmp_path / "edited.config")
    added = layers.add(7, 1, "extra", color=(1.0, 0.0, 0.0), fill=True)
    assert len(layers) == 6 and layers[-1].name == "extra" and added.datatype == 1
    assert layers.find(7, 1) is not None and layers.find(7, 2) is None


def test_default_layers_follow_layergen(hier):
    lib = quillmask.Library(hier)
    layers = quillmask.Layers.of(lib)
    assert [l.layer for l in layers] == [1, 2, 3, 4, 5]
    assert all(not l.hidden for l in layers)
    # layergen's colour of layer 5 and its depth.
    assert layers[4].color == (0.2, 0.4, 0.4) and layers[4].depth == 0.5
    assert lib.png("TOP", size=100)[:8] == b"\x89PNG\r\n\x1a\n"
