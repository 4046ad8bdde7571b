// Drawings made in process the way a run makes them: the library and the
// layer table read from bytes and text, the writer looked up in the
// registry by its --only word and its draw entry called with a draw
// context, into a file of a temporary folder, with what it printed.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "capture.h"
#include "draw/writer.h"
#include "gds/model.h"
#include "gds/reader.h"
#include "geom/walk.h"
#include "layers/config.h"
#include "layers/load.h"
#include "main/registry.h"
#include "plain_walks.h"
#include "png/png.h"
#include "runner.h"

namespace qmtest {

// What a drawing left: its file (when one was written) and what the
// writer printed.
struct Drawn {
  bool written = false;
  std::string bytes, out, err;
};

// How to draw besides the library, the table and the top structure.
struct DrawOptions {
  qm::WriterSettings settings = {};   // the writer's options, as a command line gives them
  unsigned threads = 1;               // threads the drawing may use
  // With the plain walks (plain_walks.h): every reference followed and
  // every instance walked again, nothing pruned or remembered. The page and
  // the plot take them through the draw context; the scene's walks and the
  // picture's element-by-element drawing are no part of it, so these are
  // drawn by the writers' own functions.
  bool plain = false;
};

// The writer of `word` in the registry; the test fails when there is none.
inline const qm::Writer& writerOf(const std::string& word) {
  const qm::Writer* w = qm::findWriter(word);
  if (!w) {
    ADD_FAILURE() << "no writer named " << word;
    w = qm::writerRegistry().front();
  }
  return *w;
}

// The library of GDSII bytes `bytes`, read as a run reads it (tolerantly
// when asked); its echo and its listing are swallowed.
inline std::unique_ptr<qm::GDSlibrary> readLibrary(const std::string& bytes, bool tolerant = false) {
  TempDir d;
  d.write("in.gds", bytes);
  qm::CaptureStd cap;
  qm::Out listing{qm::Out::Memory{}};
  const int fd = ::open(d.file("in.gds").c_str(), O_RDONLY);
  qm::ReadOptions opt;
  opt.tolerant = tolerant;
  auto lib = qm::GDSreadLibrary(cap.console(), fd, listing, opt);
  ::close(fd);
  return lib;
}

// The layer table of configuration text `config`; what reading it printed
// goes to `out` and `err` when given.
inline qm::LayerTable readTable(const std::string& config, std::string* out = nullptr, std::string* err = nullptr) {
  TempDir d;
  d.write("layers", config);
  qm::LayerTable table;
  qm::CaptureStd cap;
  qm::LoadLayerConfig(cap.console(), d.file("layers"), table);
  if (out) *out = cap.out();
  if (err) *err = cap.err();
  return table;
}

// Draws `top` with the writer of `word` into `path`, printing through
// `con`. Like a run, it writes nothing when the table gives that writer no
// drawing. Failures are thrown as the writer throws them.
inline void drawTo(const std::string& word, const qm::Console& con, const qm::GDSlibrary& lib,
                   const qm::LayerTable& table, const std::string& path, const std::string& top = "TOP",
                   const DrawOptions& o = {}) {
  const qm::Writer& w = writerOf(word);
  if (w.draws && !w.draws(table)) return;
  if (o.plain && word == "pov") return plainwalks::writeScene(con, lib, table, path, top);
  if (o.plain && word == "png") {
    qm::PngOptions png;
    for (const auto& [option, value] : o.settings)
      if (!qm::PNGparseOption(con, option, value.c_str(), png)) ADD_FAILURE() << option << " " << value;
    png.threads = o.threads;
    return qm::PNGwritePicturePlain(con, lib, table, path, top, png);
  }
  if (o.plain && word != "ps" && word != "hpgl") ADD_FAILURE() << "no plain walks for " << word;
  const qm::Walks& walks = o.plain ? plainwalks::walks() : qm::fastWalks();
  w.draw(qm::DrawContext{con, lib, top, table, path, o.settings, nullptr, walks, o.threads});
}

// The same into a temporary file: its bytes and what was printed.
inline Drawn draw(const std::string& word, const qm::GDSlibrary& lib, const qm::LayerTable& table,
                  const std::string& top = "TOP", const DrawOptions& o = {}) {
  TempDir d;
  Drawn r;
  {
    qm::CaptureStd cap;
    drawTo(word, cap.console(), lib, table, d.file("drawing"), top, o);
    r.out = cap.out();
    r.err = cap.err();
  }
  r.written = d.exists("drawing");
  if (r.written) r.bytes = d.read("drawing");
  return r;
}

}  // namespace qmtest
