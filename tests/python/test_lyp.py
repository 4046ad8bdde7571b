"""Layers.load reads a layer-properties file as layergen --lyp turns it
into a configuration."""

import subprocess

import pytest

from conftest import need
import quillmask

LYP = """<?xml version="1.0" encoding="utf-8"?>
<layer-properties>
  <properties><fill-color>#3366cc</fill-color><dither-pattern>I8</dither-pattern>
    <name>one.drawing</name><source>1/0</source></properties>
  <properties><fill-color>#cc3322</fill-color><dither-pattern>I0</dither-pattern>
    <name>two.drawing</name><source>2/0</source></properties>
  <properties><fill-color>#22aa44</fill-color><dither-pattern>I1</dither-pattern>
    <name>wire</name><source>4/0</source></properties>
</layer-properties>
"""


def test_lyp_loads_as_layergen_writes_it(cli, hier, tmp_path):
    layergen = cli.parent / "layergen"
    need(f"layergen ({layergen})", layergen.is_file())
    lyp = tmp_path / "in.lyp"
    lyp.write_text(LYP)
    stack = tmp_path / "in.stack"
    stack.write_text("1/0 0.5 0.25\n")
    r = subprocess.run([str(layergen), "--lyp", str(lyp), "--stack", str(stack)], capture_output=True, check=True)
    (tmp_path / "from_lyp.config").write_bytes(r.stdout)
    mine = quillmask.Layers.load(lyp, stack=stack)
    theirs = quillmask.Layers.load(tmp_path / "from_lyp.config")
    assert [(l.name, l.layer, l.datatype, l.color, l.fill, l.hatch, l.depth, l.thickness) for l in mine] == \
        [(l.name, l.layer, l.datatype, l.color, l.fill, l.hatch, l.depth, l.thickness) for l in theirs]
    assert mine[0].name == "one.drawing" and mine[0].depth == 0.5
    lib = quillmask.Library(hier)
    assert lib.png("TOP", size=300, layers=mine) == lib.png("TOP", size=300, layers=theirs)
    assert lib.glb("TOP", layers=mine) == lib.glb("TOP", layers=theirs)


def test_lyp_draws_as_the_command_line_draws_it(cli, hier, tmp_path):
    lyp = tmp_path / "in.lyp"
    lyp.write_text(LYP)
    r = subprocess.run([str(cli), "-i", str(hier), "-s", "TOP", "-c", str(lyp), "--only", "png", "--pngfile", "cli.png"],
                       cwd=tmp_path, capture_output=True)
    assert r.returncode == 0, r.stderr
    assert quillmask.Library(hier).png("TOP", layers=lyp) == (tmp_path / "cli.png").read_bytes()


def test_damaged_lyp_is_an_error(tmp_path):
    lyp = tmp_path / "bad.lyp"
    lyp.write_text("<layer-properties><properties>")
    with pytest.raises(quillmask.Error, match="not well-formed XML"):
        quillmask.Layers.load(lyp)
