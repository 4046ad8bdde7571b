"""quillmask: draws a cell of a GDSII layout, from Python and in notebooks.

    import quillmask
    lib = quillmask.Library("chip.gds")
    quillmask.show(lib)          # in a notebook: the interactive view

Every drawing is made by the same code as the command line's, and its
bytes are the same for the same options. Failures raise quillmask.Error
(a ValueError; quillmask.FileError, also an OSError, for files) with the
program's own message; what the program warns about goes to Python's
warnings as quillmask.Warning.
"""

from __future__ import annotations

import os
import warnings as _warnings
from typing import Any, Iterator, Optional, Sequence, Tuple, Union

from . import _quillmask
from ._quillmask import Error, FileError, Layer

__all__ = ["Library", "Layers", "Layer", "View", "show", "Error", "FileError", "Warning", "__version__"]
__version__: str = _quillmask.__version__

PathLike = Union[str, "os.PathLike[str]"]
Window = Union[str, Sequence[float]]


class Warning(UserWarning):  # noqa: A001 - the module's own warning class
    """What the command line would print as a warning."""


def _warn(messages: Sequence[str], stacklevel: int = 3) -> None:
    for m in messages:
        _warnings.warn(m, Warning, stacklevel=stacklevel + 1)


def _number(value: Any, what: str) -> str:
    # Written as the command line would be given it; repr() of a float
    # reads back as the same number.
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{what} must be a number, not {type(value).__name__}")
    return repr(value) if isinstance(value, float) else str(value)


class Layers:
    """A layer configuration: layers in order, each a `Layer` to change.

    `Layers.load(path)` reads a configuration file or a layer-properties
    file (made into a configuration as `layergen --lyp` does), as -c does;
    `Layers.of(library)` makes one for the library's layers as layergen
    does, every layer shown.
    """

    def __init__(self, _native: Optional[_quillmask.Layers] = None) -> None:
        self._native = _native if _native is not None else _quillmask.Layers()

    @classmethod
    def load(cls, path: PathLike, stack: Optional[PathLike] = None) -> "Layers":
        native, warns = _quillmask.Layers._load(os.fspath(path), os.fspath(stack) if stack is not None else "")
        _warn(warns, 2)
        return cls(native)

    @classmethod
    def parse(cls, text: str) -> "Layers":
        """A configuration from its text."""
        native, warns = _quillmask.Layers._parse(text)
        _warn(warns, 2)
        return cls(native)

    @classmethod
    def of(cls, library: "Library") -> "Layers":
        return cls(_quillmask.Layers._of(library._native))

    def add(self, layer: int, datatype: Optional[int] = None, name: Optional[str] = None, **fields: Any) -> Layer:
        """Appends a layer (shown, black, not filled) and returns it; keyword
        arguments set its other fields (color=(r, g, b), fill=True, ...)."""
        entry = self._native.add(layer, datatype, name)
        for key, value in fields.items():
            if not hasattr(entry, key):
                raise TypeError(f"a layer has no field {key!r}")
            setattr(entry, key, value)
        return entry

    def find(self, layer: int, datatype: Optional[int] = None) -> Optional[Layer]:
        """The layer the drawings use for (layer, datatype), or None."""
        found = None
        for entry in self:
            if entry.layer != layer:
                continue
            if entry.datatype is not None:
                if entry.datatype == datatype:
                    return entry
            else:
                found = entry
        return found

    def copy(self) -> "Layers":
        return Layers(self._native.copy())

    def __len__(self) -> int:
        return len(self._native)

    def __getitem__(self, index: int) -> Layer:
        return self._native[index]

    def __iter__(self) -> Iterator[Layer]:
        for i in range(len(self._native)):
            yield self._native[i]

    def __repr__(self) -> str:
        return f"<quillmask.Layers: {len(self)} layers>"


def _layers_for(library: "Library", layers: Union[None, Layers, PathLike]) -> _quillmask.Layers:
    if layers is None:
        return library._default_layers()._native
    if isinstance(layers, Layers):
        return layers._native
    return Layers.load(layers)._native


class Library:
    """A GDSII library, read once from a path (.gds or .gds.gz) or from bytes.

    `tolerant=True` also reads the valid records the strict reader rejects,
    as the command line's --tolerant.
    """

    def __init__(self, source: Union[PathLike, bytes, bytearray, memoryview], tolerant: bool = False) -> None:
        if isinstance(source, (bytes, bytearray, memoryview)):
            view = memoryview(source)
            if not view.contiguous:
                view = memoryview(view.tobytes())
            native, warns = _quillmask._Library.read_bytes(view.cast("B"), bool(tolerant))
        else:
            native, warns = _quillmask._Library.read_path(os.fspath(source), bool(tolerant))
        _warn(warns, 2)
        self._native = native
        self._layers: Optional[Layers] = None

    @property
    def name(self) -> str:
        """The library's own name (LIBNAME)."""
        return self._native.name

    @property
    def cells(self) -> list[str]:
        """Every cell's name, in file order."""
        return self._native.cells

    @property
    def top_cells(self) -> list[str]:
        """The cells that no other cell places, in file order."""
        return self._native.top_cells

    @property
    def units(self) -> Tuple[float, float]:
        """(user units, metres) per database unit."""
        return self._native.units

    def extent(self, cell: str) -> Optional[Tuple[int, int, int, int]]:
        """(minx, miny, maxx, maxy) of the cell in database units, as the
        drawings measure it; None when it holds nothing."""
        return self._native.extent(cell)

    def largest_top_cell(self) -> str:
        """The top cell with the largest extent (the first when they tie)."""
        best, area = None, -1
        for name in self.top_cells or self.cells:
            e = self.extent(name)
            a = 0 if e is None else (e[2] - e[0]) * (e[3] - e[1])
            if a > area:
                best, area = name, a
        if best is None:
            raise Error("the library holds no cell")
        return best

    def _default_layers(self) -> Layers:
        if self._layers is None:
            self._layers = Layers.of(self)
        return self._layers

    def _bytes(self, word: str, cell: Optional[str], settings: list, layers: Any) -> bytes:
        if cell is None:
            cell = self.largest_top_cell()
        data, warns = self._native.draw_bytes(word, cell, settings, _layers_for(self, layers))
        _warn(warns)
        return data

    def png(
        self,
        cell: Optional[str] = None,
        *,
        size: int = 2000,
        scale: Optional[float] = None,
        window: Optional[Window] = None,
        background: str = "white",
        oversample: int = 1,
        layers: Union[None, Layers, PathLike] = None,
    ) -> bytes:
        """The PNG picture of the cell (the command line's --only png)."""
        return self._bytes("png", cell, _png_settings(size, scale, window, background, oversample), layers)

    def image(self, cell: Optional[str] = None, **options: Any) -> Any:
        """The pixels of png(cell, **options) as a NumPy array (height, width,
        3) of uint8. Needs NumPy."""
        try:
            import numpy
        except ImportError as e:
            raise ImportError("Library.image needs NumPy (package python3-numpy, or pip install numpy)") from e
        height, width, pixels = _quillmask._decode_png(self.png(cell, **options))
        return numpy.frombuffer(pixels, dtype=numpy.uint8).reshape(height, width, 3)

    def svg(self, cell: Optional[str] = None, *, detail: Optional[float] = None,
            layers: Union[None, Layers, PathLike] = None) -> str:
        """The SVG drawing of the cell (--only svg; detail: --svg-detail)."""
        settings = [] if detail is None else [("--svg-detail", _number(detail, "detail"))]
        return self._bytes("svg", cell, settings, layers).decode("utf-8", "surrogateescape")

    def html(self, cell: Optional[str] = None, *, layers: Union[None, Layers, PathLike] = None) -> str:
        """The interactive view of the cell in one HTML page (--only html)."""
        return self._bytes("html", cell, [], layers).decode("utf-8", "surrogateescape")

    def glb(self, cell: Optional[str] = None, *, layers: Union[None, Layers, PathLike] = None) -> bytes:
        """The 3-D model of the layer stack as binary glTF (--only glb)."""
        return self._bytes("glb", cell, [], layers)

    def draw(
        self,
        cell: Optional[str] = None,
        *,
        ps: Optional[PathLike] = None,
        pov: Optional[PathLike] = None,
        hpgl: Optional[PathLike] = None,
        svg: Optional[PathLike] = None,
        png: Optional[PathLike] = None,
        html: Optional[PathLike] = None,
        glb: Optional[PathLike] = None,
        layers: Union[None, Layers, PathLike] = None,
        options: Optional[dict] = None,
    ) -> None:
        """Writes the drawings given a path into their files, as the command
        line writes them (--only with those words and their file options).
        `options` gives writer options by their command-line names,
        e.g. {"--png-size": 800}."""
        files = [(w, os.fspath(p)) for w, p in
                 (("ps", ps), ("pov", pov), ("hpgl", hpgl), ("svg", svg), ("png", png), ("html", html), ("glb", glb))
                 if p is not None]
        if not files:
            raise TypeError("draw() needs at least one file: ps=, pov=, hpgl=, svg=, png=, html= or glb=")
        settings = [(k, v if isinstance(v, str) else _number(v, k)) for k, v in (options or {}).items()]
        if cell is None:
            cell = self.largest_top_cell()
        _warn(self._native.draw_files(cell, files, settings, _layers_for(self, layers)), 2)

    def __repr__(self) -> str:
        return f"<quillmask.Library {self.name!r}: {len(self.cells)} cells>"


def _png_settings(size: Any, scale: Any, window: Any, background: Any, oversample: Any) -> list:
    settings = []
    if scale is None:
        settings.append(("--png-size", _number(size, "size")))
    else:
        settings.append(("--png-scale", _number(scale, "scale")))
    if window is not None:
        if isinstance(window, str):
            settings.append(("--window", window))
        else:
            w = list(window)
            if len(w) != 4:
                raise TypeError("window is (x1, y1, x2, y2) in microns")
            settings.append(("--window", ",".join(_number(v, "window") for v in w)))
    if not isinstance(background, str):
        raise TypeError("background is 'white', 'black' or '#rrggbb'")
    settings.append(("--png-background", background))
    settings.append(("--png-oversample", _number(oversample, "oversample")))
    return settings


class View:
    """A layout for a notebook: the interactive view in a sandboxed frame
    (no server, no network), and its picture for where scripts do not run."""

    def __init__(self, page: str, picture: bytes, height: int) -> None:
        self.page = page
        self.picture = picture
        self.height = height

    def _repr_html_(self) -> str:
        # The page goes whole into the frame's srcdoc attribute, escaped;
        # the frame runs its scripts in an origin of its own, with no
        # dialogs, forms, pop-ups or navigation of the notebook.
        import html as _html  # only here: it costs more to import than the rest

        return (
            '<iframe class="quillmask-view" sandbox="allow-scripts" referrerpolicy="no-referrer" '
            f'style="width:100%;height:{int(self.height)}px;border:0" '
            f'srcdoc="{_html.escape(self.page, quote=True)}"></iframe>'
        )

    def _repr_png_(self) -> bytes:
        return self.picture

    def __repr__(self) -> str:
        return f"<quillmask.View: {len(self.page)} characters of HTML>"


def show(
    source: Union[Library, PathLike, bytes],
    cell: Optional[str] = None,
    *,
    height: int = 600,
    layers: Union[None, Layers, PathLike] = None,
    size: int = 800,
) -> View:
    """The interactive view of a cell for a notebook (cell=None: the top
    cell with the largest extent), with its picture `size` pixels wide."""
    lib = source if isinstance(source, Library) else Library(source)
    if cell is None:
        cell = lib.largest_top_cell()
    return View(lib.html(cell, layers=layers), lib.png(cell, size=size, layers=layers), height)
