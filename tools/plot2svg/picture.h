// The SVG picture of a plot: the page of its PS, IP and SC, pens in their
// PC colours, edges as hairlines, fills solid or hatched, labels at their
// origin. Any plot the strict reader accepts gives a well-formed document.
#pragma once

#include "common/out.h"
#include "plot2svg/plotread.h"

namespace qm::plot2svg {

void writePicture(qm::Out& o, const qm::plotread::Plot& plot);

}  // namespace qm::plot2svg
