// The writer sequence.
#pragma once

#include <string>
#include <vector>

#include "draw/writer.h"
#include "gds/model.h"
#include "common/console.h"

namespace qm {

class Progress;

// What a run draws: the layer configuration, the drawings in the order
// they are written, and the values of the writers' options.
struct RunPlan {
  struct Drawing {
    const Writer* writer;
    std::string path;
  };
  std::string configPath = ".layers.config";
  std::vector<Drawing> drawings;
  WriterSettings settings;
  // Threads drawing at the same time: 0 for one per processor, 1 for one
  // drawing after the other. The files and the bytes printed are the same.
  unsigned threads = 0;

  // The drawings named by their --only words, in the writers' order, each
  // at its default path; `paths` gives other paths by word.
  static RunPlan of(const std::vector<std::string>& words, const std::string& configPath,
                    const std::vector<std::pair<std::string, std::string>>& paths = {});
  // The drawings a run without --only writes (the three of the sequence).
  static RunPlan byDefault(const std::string& configPath,
                           const std::vector<std::pair<std::string, std::string>>& paths = {});
};

// Reads the layer configuration (its messages and failures come first,
// whichever drawings run), then writes the drawings of the plan in their
// order, on one thread or several: the files, the bytes printed and the
// way the run ends are the same. `progress`, when given, hears each writer
// and its layer (and then the drawings are drawn one after the other).
void RunWriters(const Console& con, const GDSlibrary& lib, const std::string& top, const RunPlan& plan,
                Progress* progress = nullptr);
// The same with a table already read (plan.configPath is not used).
void RunWriters(const Console& con, const GDSlibrary& lib, const std::string& top, const LayerTable& table,
                const RunPlan& plan, Progress* progress = nullptr);

}  // namespace qm
