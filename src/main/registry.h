// The writers a run knows, in the order they draw: the three drawings of
// the sequence first, then the others.
#pragma once

#include <string_view>
#include <vector>

#include "draw/writer.h"

namespace qm {

const std::vector<const Writer*>& writerRegistry();

// The writer named `word` in --only, or null.
const Writer* findWriter(std::string_view word);

}  // namespace qm
