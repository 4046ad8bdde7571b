// What every drawing has in common: the context it is drawn from, the way
// a writer declares itself to the run, and the frame of a drawing file
// (open it, look up the top structure, draw, close).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/out.h"
#include "common/console.h"
#include "common/failure.h"
#include "gds/model.h"
#include "geom/walk.h"
#include "layers/config.h"

namespace qm {

class Progress;

// The values a run was given for the writers' own options, by option name
// ("--png-size", "800"), in the order the command line gave them.
using WriterSettings = std::vector<std::pair<std::string, std::string>>;

// Everything one drawing is drawn from. The library and the table are read
// only: whatever a drawing remembers while it draws (walk caches, layer
// lookups) it owns itself, so that drawings may run on threads of their own.
struct DrawContext {
  const Console& con;
  const GDSlibrary& lib;
  const std::string& top;
  const LayerTable& table;
  const std::string& path;  // the file to write
  const WriterSettings& settings;
  Progress* progress = nullptr;  // hears the writer and its layer; null for none
  const Walks& walks = fastWalks();  // the extent and the pass walks (tests hand in plain ones)
  unsigned threads = 1;  // threads the drawing may use for itself (the run's count)

  // The value last given for a writer option, or null.
  const char* setting(std::string_view name) const {
    const char* value = nullptr;
    for (const auto& [option, v] : settings)
      if (option == name) value = v.c_str();
    return value;
  }
};

// An option of a writer besides its file ("--png-size" "N").
struct WriterOption {
  const char* name;  // "--png-size"
  const char* arg;   // what it takes, for the usage text: "N"
  const char* help;  // the usage line's text
  // Checks a value before anything is read: prints why it is refused and
  // returns false, which makes it a usage error. Null: any value.
  bool (*check)(const Console& con, const char* value) = nullptr;
};

// A writer as the run knows it. Writers are listed in one registry, in the
// order they draw; the command line, the usage text and `--only` come from
// it.
struct Writer {
  const char* word;         // its name in --only: "ps"
  const char* shortOption;  // "-p", or null
  const char* longOption;   // "--psfile"
  const char* defaultPath;  // "result.ps"
  const char* help;         // the usage line of its file option (null: the usage text has its own)
  bool byDefault;           // drawn when --only is not given
  std::vector<WriterOption> options;
  // Whether the run's table gives this drawing at all; null: always. A
  // drawing that is not given writes no file.
  bool (*draws)(const LayerTable& table) = nullptr;
  // Draws into ctx.path. Failures are thrown (fatal()).
  void (*draw)(const DrawContext& ctx) = nullptr;
  // Whether it may be drawn ahead of its turn into a file beside its
  // target. A drawing that can fail before it opens its file (and then
  // must leave none) is drawn in its turn only.
  bool drawsAhead = true;
};

// The parts of a drawing file around the drawing of its top structure.
class FileDrawing {
 public:
  // What comes before the top structure is looked up (a prologue).
  virtual void head(Out& f) { (void)f; }
  // What a file holds when there is no structure of that name, after the
  // head.
  virtual void missing(Out& f) { (void)f; }
  // The drawing of the top structure, after the head.
  virtual void body(Out& f, const GDSstruct& top) = 0;

 protected:
  ~FileDrawing() = default;
};

// Writes a drawing file: opens ctx.path ("Couldn't open %s for writing.
// Aborting...\n" when it cannot), writes the head, looks the top structure
// up (echoing the names it passes), then draws its body, or prints
// "Couldn't find the structure named \"%s\"\n" and writes what a missing
// structure leaves; closes the file ("Couldn't write %s. Aborting...\n"
// when it could not be written whole).
void drawFile(const DrawContext& ctx, FileDrawing& d);

}  // namespace qm
