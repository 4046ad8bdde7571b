// Builds a shuttle-like library from routed tiles: N renamed copies of each
// tile's own structures (its routing and macros: every copy a distinct
// design, as on a multi-project chip), the shared standard cells once, and
// a top, SHUTTLE, that places all the copies on a grid.
//   gen_shuttle OUT.gds N TILE.gds[.gz] ...
// A structure is shared when its name starts with "sky130_" (the standard
// cells) or when another tile defines the same name (the first definition
// is kept). The records are copied as they are, structure and reference
// names rewritten; the units are the first tile's (the others must agree).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gds/records.h"
#include "gds/rectypes.h"

namespace {

struct Structure {
  std::string name;
  std::vector<uint8_t> body;  // the records after STRNAME up to ENDSTR, as read
};

struct Tile {
  std::string path;
  std::vector<uint8_t> head;  // HEADER .. UNITS
  std::vector<Structure> structs;
  std::string top;
  int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;  // the top's own points
};

void putRecord(std::vector<uint8_t>& out, int type, int dataType, const uint8_t* data, std::size_t n) {
  const std::size_t len = n + 4;
  out.push_back(static_cast<uint8_t>(len >> 8));
  out.push_back(static_cast<uint8_t>(len));
  out.push_back(static_cast<uint8_t>(type));
  out.push_back(static_cast<uint8_t>(dataType));
  out.insert(out.end(), data, data + n);
}

void putString(std::vector<uint8_t>& out, int type, const std::string& s) {
  std::string v = s;
  if (v.size() % 2) v.push_back('\0');
  putRecord(out, type, 6, reinterpret_cast<const uint8_t*>(v.data()), v.size());
}

void putInts(std::vector<uint8_t>& out, int type, std::initializer_list<int32_t> values) {
  std::vector<uint8_t> b;
  for (int32_t v : values) {
    const auto u = static_cast<uint32_t>(v);
    b.insert(b.end(), {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 8),
                       static_cast<uint8_t>(u)});
  }
  putRecord(out, type, 3, b.data(), b.size());
}

// A BGNSTR record: its dates (twelve two-byte integers).
void putBgnstr(std::vector<uint8_t>& out) {
  const int16_t date[12] = {126, 1, 1, 0, 0, 0, 126, 1, 1, 0, 0, 0};
  std::vector<uint8_t> b;
  for (int16_t v : date) {
    const auto u = static_cast<uint16_t>(v);
    b.push_back(static_cast<uint8_t>(u >> 8));
    b.push_back(static_cast<uint8_t>(u));
  }
  putRecord(out, qm::R_BGNSTR, 2, b.data(), b.size());
}

bool readTile(Tile& t) {
  const int fd = open(t.path.c_str(), O_RDONLY);
  if (fd < 0) {
    std::cerr << t.path << ": cannot open\n";
    return false;
  }
  qm::RecordStream in(fd);
  qm::GDSrecord r;
  Structure* cur = nullptr;
  std::set<std::string> referenced;
  while (in.read(r) >= 0) {
    // The record as stored: the two bytes before the data (type, data type)
    // are found again from the data pointer.
    const uint8_t* raw = r.data - 4;
    if (r.type == qm::R_BGNSTR) {
      t.structs.emplace_back();
      cur = &t.structs.back();
      continue;
    }
    if (!cur) {
      if (r.type != qm::R_ENDLIB) t.head.insert(t.head.end(), raw, raw + r.length);
      continue;
    }
    if (r.type == qm::R_STRNAME) {
      cur->name = qm::GDSstring(r.data, r.size);
      continue;
    }
    if (r.type == qm::R_SNAME) referenced.insert(qm::GDSstring(r.data, r.size));
    cur->body.insert(cur->body.end(), raw, raw + r.length);
    if (r.type == qm::R_ENDSTR) cur = nullptr;
  }
  close(fd);
  for (const auto& s : t.structs)
    if (!referenced.count(s.name)) t.top = s.name;
  return !t.top.empty();
}

// The box of the points (XY records) of structure s's own elements and
// placement origins.
void pointsBox(Tile& t, const Structure& s) {
  for (std::size_t o = 0; o + 4 <= s.body.size();) {
    const std::size_t len = (static_cast<std::size_t>(s.body[o]) << 8) | s.body[o + 1];
    if (len < 4) break;
    if (s.body[o + 2] == qm::R_XY)
      for (std::size_t p = o + 4; p + 8 <= o + len; p += 8) {
        const int32_t x = qm::GDSint4(&s.body[p]), y = qm::GDSint4(&s.body[p + 4]);
        t.x0 = std::min(t.x0, x); t.y0 = std::min(t.y0, y);
        t.x1 = std::max(t.x1, x); t.y1 = std::max(t.y1, y);
      }
    o += len;
  }
}

bool shared(const std::string& name) { return name.rfind("sky130_", 0) == 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: gen_shuttle OUT.gds N TILE.gds ...\n";
    return 2;
  }
  const long copies = std::atol(argv[2]);
  if (copies < 1) {
    std::cerr << "gen_shuttle: N must be at least 1\n";
    return 2;
  }
  std::vector<Tile> tiles;
  for (int i = 3; i < argc; ++i) {
    tiles.emplace_back();
    tiles.back().path = argv[i];
    if (!readTile(tiles.back())) return 1;
    for (const auto& s : tiles.back().structs)
      if (s.name == tiles.back().top) pointsBox(tiles.back(), s);
  }
  std::vector<uint8_t> out = tiles[0].head;
  // The shared structures once; the names each tile defines that are its own.
  std::set<std::string> written;
  std::vector<std::set<std::string>> own(tiles.size());
  std::map<std::string, int> definers;
  for (const auto& t : tiles)
    for (const auto& s : t.structs) definers[s.name]++;
  for (std::size_t k = 0; k < tiles.size(); ++k)
    for (const auto& s : tiles[k].structs) {
      if (shared(s.name) || definers[s.name] > 1) {
        if (!written.insert(s.name).second) continue;
        putBgnstr(out);
        putString(out, qm::R_STRNAME, s.name);
        out.insert(out.end(), s.body.begin(), s.body.end());
      } else {
        own[k].insert(s.name);
      }
    }
  // The copies: own structures renamed NAME__c<i>, their references too.
  for (long c = 0; c < copies; ++c) {
    const std::string suffix = "__c" + std::to_string(c);
    for (std::size_t k = 0; k < tiles.size(); ++k)
      for (const auto& s : tiles[k].structs) {
        if (!own[k].count(s.name)) continue;
        putBgnstr(out);
        putString(out, qm::R_STRNAME, s.name + suffix);
        for (std::size_t o = 0; o + 4 <= s.body.size();) {
          const std::size_t len = (static_cast<std::size_t>(s.body[o]) << 8) | s.body[o + 1];
          if (s.body[o + 2] == qm::R_SNAME) {
            const std::string ref = qm::GDSstring(&s.body[o + 4], len - 4);
            putString(out, qm::R_SNAME, own[k].count(ref) ? ref + suffix : ref);
          } else {
            out.insert(out.end(), s.body.begin() + static_cast<long>(o), s.body.begin() + static_cast<long>(o + len));
          }
          o += len;
        }
      }
  }
  // The top: the copies in rows, tile after tile, on a grid as wide as the
  // largest tile (and a tenth).
  int32_t w = 0, h = 0;
  for (const auto& t : tiles) {
    w = std::max(w, t.x1 - t.x0);
    h = std::max(h, t.y1 - t.y0);
  }
  w += w / 10;
  h += h / 10;
  const long n = copies * static_cast<long>(tiles.size());
  const long cols = static_cast<long>(std::ceil(std::sqrt(static_cast<double>(n) * h / w)));
  putBgnstr(out);
  putString(out, qm::R_STRNAME, "SHUTTLE");
  long i = 0;
  for (long c = 0; c < copies; ++c)
    for (std::size_t k = 0; k < tiles.size(); ++k, ++i) {
      const auto& t = tiles[k];
      putRecord(out, qm::R_SREF, 0, nullptr, 0);
      putString(out, qm::R_SNAME, t.top + "__c" + std::to_string(c));
      putInts(out, qm::R_XY, {static_cast<int32_t>((i % cols) * w - t.x0), static_cast<int32_t>((i / cols) * h - t.y0)});
      putRecord(out, qm::R_ENDEL, 0, nullptr, 0);
    }
  putRecord(out, qm::R_ENDSTR, 0, nullptr, 0);
  putRecord(out, qm::R_ENDLIB, 0, nullptr, 0);
  std::ofstream f(argv[1], std::ios::binary);
  f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  if (!f) {
    std::cerr << argv[1] << ": cannot write\n";
    return 1;
  }
  std::cerr << "gen_shuttle: " << out.size() << " bytes, " << n << " tiles placed, " << written.size()
            << " shared structures\n";
  return 0;
}
