"""show() in a notebook: executed by nbclient it leaves an HTML and a PNG
output; the notebook exported by nbconvert shows the layout in its frame in
Chromium, with no request and no dialog, whatever the cells are named."""

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

import gdsw
import quillmask
from conftest import ROOT, have_program, need, need_module

# Names and texts that would run or fetch something if they reached a page
# unescaped: in the notebook's page, in the frame's srcdoc or in the view.
HOSTILE = [
    '"><img src=x onerror="parent.postMessage(\'pwned-img\',\'*\')">',
    "</iframe><script>alert('pwned-frame')</script>",
    "</script><script>parent.postMessage('pwned-script','*')</script>",
    "&quot; onload=&quot;alert(1)&quot; x=&quot;",
    "<svg onload=alert('pwned-svg')>",
]


def hostile_library() -> bytes:
    g = gdsw.Gds().lib("<b>lib</b>")
    for k, name in enumerate(HOSTILE):
        g.bgnstr(name).rect(1, 0, 0, 0, 20000, 20000).label(2, 0, 5000, 5000, HOSTILE[-1 - k]).endstr()
    g.bgnstr(HOSTILE[0] + "TOP")
    for k, name in enumerate(HOSTILE):
        g.sref(name, 30000 * k, 0)
    g.label(2, 0, 0, 25000, HOSTILE[1]).endstr()
    return g.endlib().bytes()


def test_view_escapes_its_page(hier):
    view = quillmask.show(quillmask.Library(hostile_library()))
    html = view._repr_html_()
    assert html.count("<iframe") == 1 and html.endswith("</iframe>") and html.count("</iframe>") == 1
    assert "<script" not in html and 'sandbox="allow-scripts"' in html
    assert view._repr_png_()[:8] == b"\x89PNG\r\n\x1a\n"
    assert quillmask.show(hier).height == 600


@pytest.fixture(scope="module")
def notebook(tmp_path_factory, hier):
    nbformat = need_module("nbformat")
    nbclient = need_module("nbclient")
    need_module("ipykernel")
    d = tmp_path_factory.mktemp("notebook")
    (d / "hostile.gds").write_bytes(hostile_library())
    # A kernel of this interpreter (the one quillmask is installed for).
    kernel_dir = d / "kernels" / "qmtest"
    kernel_dir.mkdir(parents=True)
    (kernel_dir / "kernel.json").write_text(json.dumps({
        "argv": [sys.executable, "-m", "ipykernel_launcher", "-f", "{connection_file}"],
        "display_name": "quillmask tests", "language": "python"}))
    nb = nbformat.v4.new_notebook()
    nb.cells = [
        nbformat.v4.new_code_cell(f"import quillmask\nquillmask.show({str(hier)!r}, height=400)"),
        nbformat.v4.new_code_cell(f"quillmask.show({str(d / 'hostile.gds')!r}, height=300)"),
    ]
    old = os.environ.get("JUPYTER_PATH")
    os.environ["JUPYTER_PATH"] = str(d)
    try:
        nbclient.NotebookClient(nb, timeout=120, kernel_name="qmtest", resources={"metadata": {"path": str(d)}}).execute()
    finally:
        if old is None:
            del os.environ["JUPYTER_PATH"]
        else:
            os.environ["JUPYTER_PATH"] = old
    nbformat.write(nb, str(d / "views.ipynb"))
    return d, nb


def test_executed_notebook_holds_html_and_png(notebook):
    _, nb = notebook
    for cell in nb.cells:
        (out,) = [o for o in cell.outputs if o.output_type == "execute_result"]
        assert {"text/html", "image/png"} <= set(out.data)
        assert out.data["text/html"].startswith('<iframe class="quillmask-view"')
        assert not [o for o in cell.outputs if o.output_type == "stream"]


def test_exported_notebook_shows_the_layout_in_chromium(notebook):
    need_module("nbconvert")
    from nbconvert import HTMLExporter

    d, nb = notebook
    body, _ = HTMLExporter().from_notebook_node(nb)
    page = d / "views.html"
    page.write_text(body)
    need("chromium", have_program("chromium") or bool(os.environ.get("QM_CHROMIUM")))
    need("node", have_program("node"))
    need("tests/js/node_modules (npm ci)", (ROOT / "tests" / "js" / "node_modules" / "puppeteer-core").is_dir())
    r = subprocess.run(["node", str(Path(__file__).with_name("notebook_view.mjs")), str(page)],
                       capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr
    report = json.loads(r.stdout.strip().splitlines()[-1])
    assert len(report["views"]) == 2, report
    for view in report["views"]:
        assert view["ready"], view
        assert view["colours"] > 1, view  # the layout is drawn, not an empty canvas
        assert view["sandbox"] == "allow-scripts"
    assert report["viewRequests"] == []
    assert all(u.startswith("file:///usr/share/javascript/") for u in report["pageRequests"]), report
    assert report["dialogs"] == [] and report["messages"] == []
    # The hostile names are shown as text.
    assert any(HOSTILE[1] in t for t in report["views"][1]["cells"]), report["views"][1]["cells"][:20]
