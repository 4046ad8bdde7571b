/*
 * Lists the run's writers once, in a static built on the first call and kept for the program's
 * life, and looks one up by its --only word.
 */
#include "main/registry.h"

#include "glb/glb.h"
#include "hpgl/hpgl.h"
#include "png/png.h"
#include "html/html.h"
#include "pov/pov.h"
#include "ps/ps.h"
#include "svg/svg.h"

namespace qm {

const std::vector<const Writer*>& writerRegistry() {
  // One line per writer.
  static const std::vector<const Writer*> all{
      &PSpageWriter(),
      &POVsceneWriter(),
      &HPGLplotWriter(),
      &SVGdrawingWriter(),
      &PNGpictureWriter(),
      &HTMLviewWriter(),
      &GLBmodelWriter(),
  };
  return all;
}

const Writer* findWriter(std::string_view word) {
  // A linear scan in the registry's order: the first writer whose word matches wins, and no match
  // gives null.
  for (const Writer* w : writerRegistry())
    if (word == w->word) return w;
  return nullptr;
}

}  // namespace qm
