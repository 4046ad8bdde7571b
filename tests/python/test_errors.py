"""Failures are exceptions carrying the program's own messages; nothing is
printed and the interpreter goes on after each."""

import warnings

import pytest

import gdsw
import quillmask
from conftest import run_cli


def damaged(hier):
    data = hier.read_bytes()
    return data[: len(data) // 2 + 3]


def cli_message(cli, tmp_path, *args) -> str:
    r = run_cli(cli, tmp_path, *args)
    assert r.returncode == 1
    return (r.stderr or r.stdout).decode().rstrip("\n")


def test_missing_file(hier, tmp_path, capfd):
    missing = tmp_path / "nothing.gds"
    with pytest.raises(quillmask.FileError) as e:
        quillmask.Library(missing)
    assert isinstance(e.value, OSError) and isinstance(e.value, ValueError)
    assert str(e.value) == f'Couldn\'t open the file "{missing}". Exiting...'
    with pytest.raises(quillmask.FileError, match="Couldn't open .* for reading"):
        quillmask.Layers.load(tmp_path / "nothing.config")
    assert quillmask.Library(hier).cells  # and on it goes
    assert capfd.readouterr() == ("", "")


@pytest.mark.parametrize("tolerant", [False, True])
def test_damaged_library(cli, hier, tmp_path, capfd, tolerant):
    bad = tmp_path / "damaged.gds"
    bad.write_bytes(damaged(hier))
    flags = ["-t"] if tolerant else []
    want = cli_message(cli, tmp_path, *flags, "-i", bad)
    for source in (bad, bad.read_bytes()):
        with pytest.raises(quillmask.Error) as e:
            quillmask.Library(source, tolerant=tolerant)
        assert not isinstance(e.value, OSError)
        assert str(e.value) == want
    assert quillmask.Library(hier, tolerant=tolerant).top_cells == ["TOP"]
    assert capfd.readouterr() == ("", "")


def test_strict_failure_names_tolerant_reading(cli, tile, tmp_path, capfd):
    want = cli_message(cli, tmp_path, "-i", tile).splitlines()[0]
    with pytest.raises(quillmask.Error) as e:
        quillmask.Library(tile)
    assert str(e.value) == want + "\nHint: tolerant=True reads this library."
    assert quillmask.Library(tile, tolerant=True).top_cells
    assert capfd.readouterr() == ("", "")


def test_unknown_cell(hier, capfd):
    lib = quillmask.Library(hier)
    for draw in (lib.png, lib.svg, lib.html, lib.glb, lib.extent):
        with pytest.raises(quillmask.Error, match='^Couldn\'t find the structure named "NOPE"$'):
            draw("NOPE")
    assert lib.extent("TOP") is not None
    assert capfd.readouterr() == ("", "")


def test_bad_configuration(cli, hier, tmp_path, capfd):
    cfg = tmp_path / "bad.config"
    cfg.write_text("newlayer\n gdsno one\nendlayer\n")
    want = cli_message(cli, tmp_path, "-i", hier, "-s", "TOP", "-c", cfg, "--only", "png")
    with pytest.raises(quillmask.Error) as e:
        quillmask.Layers.load(cfg)
    assert str(e.value) == want
    lib = quillmask.Library(hier)
    with pytest.raises(quillmask.Error) as e:
        lib.png("TOP", layers=cfg)
    assert str(e.value) == want
    assert lib.png("TOP", size=50)
    assert capfd.readouterr() == ("", "")


@pytest.mark.parametrize("kwargs,option,value", [
    ({"window": (1e308, 0, -1e308, 1)}, "--window", "1e+308,0,-1e+308,1"),
    ({"window": (1, 1, 1, 2)}, "--window", "1,1,1,2"),
    ({"size": 40000}, "--png-size", "40000"),
    ({"scale": -1.0}, "--png-scale", "-1.0"),
    ({"background": "teal"}, "--png-background", "teal"),
    ({"oversample": 4}, "--png-oversample", "4"),
])
def test_values_out_of_range(cli, hier, tmp_path, capfd, kwargs, option, value):
    r = run_cli(cli, tmp_path, "-i", hier, "-s", "TOP", "--only", "png", option, value)
    assert r.returncode == 1
    first = r.stderr.decode().splitlines()[0]  # then the usage text
    lib = quillmask.Library(hier)
    with pytest.raises(quillmask.Error) as e:
        lib.png("TOP", **kwargs)
    assert str(e.value) == first
    assert lib.png("TOP", size=50)
    assert capfd.readouterr() == ("", "")


def test_too_large_a_picture(hier, capfd):
    lib = quillmask.Library(hier)
    with pytest.raises(quillmask.Error, match="32768"):
        lib.png("TOP", scale=1e6)
    assert capfd.readouterr() == ("", "")


def test_unwritable_drawing_file(hier, tmp_path, capfd):
    lib = quillmask.Library(hier)
    target = tmp_path / "no" / "such" / "folder" / "a.ps"
    with pytest.raises(quillmask.FileError, match=f"^Couldn't open {target} for writing. Aborting...$"):
        lib.draw("TOP", ps=target, layers=hier.with_suffix(".config"))
    assert capfd.readouterr() == ("", "")


def test_warnings_go_to_python(hier, tmp_path, capfd):
    cfg = tmp_path / "one.config"
    cfg.write_text("newlayer\n gdsno 1\n hidden no\nendlayer\n")
    lib = quillmask.Library(hier)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        lib.draw("TOP", pov=tmp_path / "a.pov", layers=cfg)
    texts = [str(w.message) for w in caught if issubclass(w.category, quillmask.Warning)]
    assert "Warning: Layer 2, datatype 0 found with no corresponding\n layer entry in configuration file." in texts
    assert capfd.readouterr() == ("", "")


def test_cycle_is_an_error(capfd):
    g = gdsw.Gds().lib()
    g.bgnstr("A").sref("B", 0, 0).rect(1, 0, 0, 0, 10, 10).endstr()
    g.bgnstr("B").sref("A", 5, 5).endstr().bgnstr("TOP").sref("A", 0, 0).endstr()
    lib = quillmask.Library(g.endlib().bytes())
    with pytest.raises(quillmask.Error, match="Cyclic reference"):
        lib.png("TOP")
    assert capfd.readouterr() == ("", "")


OUT_OF_MEMORY = """
import os, resource, sys
sys.path.insert(0, {here!r})
import gdsw, quillmask
lib = quillmask.Library(gdsw.hierarchy())
small = lib.png("TOP", size=100)
vm = int(open("/proc/self/statm").read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
resource.setrlimit(resource.RLIMIT_AS, (vm + (400 << 20), hard))
try:
    lib.png("TOP", size=32000)
    print("drawn")
except MemoryError:
    print("MemoryError")
resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
print(lib.png("TOP", size=100) == small)
"""


def test_out_of_memory_is_memory_error():
    # In a process of its own, under a limit on its address space.
    import subprocess
    import sys
    from pathlib import Path

    r = subprocess.run([sys.executable, "-c", OUT_OF_MEMORY.format(here=str(Path(__file__).parent))],
                       capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr
    assert r.stdout.split() == ["MemoryError", "True"]
    assert r.stderr == ""
