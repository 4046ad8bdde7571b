/*
 * Frames one drawing file: the head comes first, then either the top structure's body or, when
 * that structure is not found, the missing part.
 */
#include "draw/writer.h"

#include <memory>

namespace qm {

void drawFile(const DrawContext& ctx, FileDrawing& d) {
  std::unique_ptr<Out> file = openOutFile(ctx.path);
  if (!file) fatalOpenFile(ctx.path);
  d.head(*file);
  const GDSstruct* s = GDSfindStruct(ctx.con, ctx.lib, ctx.top);
  if (!s) {
    ctx.con.err.printf("Couldn't find the structure named \"%s\"\n", ctx.top.c_str());
    d.missing(*file);
  } else {
    d.body(*file, *s);
  }
  // Reached on both branches, so a missing top structure still leaves a closed file that holds the
  // head and the missing part.
  closeOutFile(*file, ctx.path);
}

}  // namespace qm
