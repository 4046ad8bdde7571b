"""What the Python tests share: the command line to compare with, the test
libraries and their configurations, and the rule for missing tools."""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

import gdsw

ROOT = Path(__file__).resolve().parents[2]
REAL = ROOT.parent / "shared" / "real"
TILE = REAL / "tt_um_loopback.gds"
TILE_CONFIG = ROOT / "examples" / "sky130.layers.config"


def tools_required() -> bool:
    return os.environ.get("QM_REQUIRE_TOOLS") == "1"


def need(what: str, present: bool) -> None:
    """Skips the test when `what` is missing, or fails it where the tools
    are required (QM_REQUIRE_TOOLS=1, as the project's CI runs)."""
    if present:
        return
    if tools_required():
        pytest.fail(f"required tool missing: {what}")
    pytest.skip(f"not installed: {what}")


def need_module(name: str):
    try:
        return __import__(name)
    except ImportError:
        need(f"Python module {name}", False)


@pytest.fixture(scope="session")
def cli() -> Path:
    """The program, as built by CMake (QM_CLI names it)."""
    path = os.environ.get("QM_CLI")
    exe = Path(path) if path else ROOT / "build-ci" / "quillmask"
    need(f"the quillmask program ({exe}; set QM_CLI)", exe.is_file() and os.access(exe, os.X_OK))
    return exe


def run_cli(cli: Path, cwd: Path, *args: str) -> subprocess.CompletedProcess:
    return subprocess.run([str(cli), *map(str, args)], cwd=cwd, capture_output=True)


@pytest.fixture(scope="session")
def hier(tmp_path_factory) -> Path:
    """The hierarchy test library and its configuration, side by side."""
    d = tmp_path_factory.mktemp("hier")
    (d / "hier.gds").write_bytes(gdsw.hierarchy())
    (d / "hier.config").write_text(gdsw.CONFIG)
    return d / "hier.gds"


@pytest.fixture(scope="session")
def tile() -> Path:
    need(f"the routed tile {TILE}", TILE.is_file())
    return TILE


def have_program(name: str) -> bool:
    return shutil.which(name) is not None
