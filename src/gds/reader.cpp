/*
 * Reads a GDSII library from a file descriptor into a GDSlibrary. A Reader takes records from a
 * RecordStream and checks each element's record order, aborting through fatal on a missing field.
 * It collects each structure's elements in Staged buffers, which are started when the structure
 * opens and finished at ENDSTR. Each structure is written to the listing as soon as it is read,
 * while an Echo prints the contents. Once input ends, the structures are stored in reverse file
 * order, the name index is built and every SREF and AREF is bound to a structure by name. Tolerant
 * reading also accepts BOX, NODE, and missing PATHTYPE, WIDTH or PRESENTATION, and counts the
 * records it skips by type.
 */
#include "gds/reader.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <vector>

#include "common/bigmem.h"
#include "common/out.h"
#include "common/console.h"
#include "common/failure.h"
#include "common/progress.h"
#include "gds/echo.h"
#include "gds/records.h"
#include "gds/rectypes.h"
#include "gds/staged.h"

namespace qm {

namespace {


// A record too short for the values its reader takes from it.
void need(const GDSrecord& r, std::size_t n) {
  // Every reader that takes fixed-size values from fixed offsets calls this first; UNITS, for
  // instance, needs 16 bytes for its two 8-byte reals.
  if (r.size < n) fatal("Bad %s record. Aborting\n", GDSrecordName(r.type));
}

// GDSstring's text as a view into the record.
std::string_view nameView(const GDSrecord& r) {
  // At most 1024 bytes are looked at, and the text stops at the first zero byte, so a name padded
  // to even length with a NUL comes back without the pad; intern copies the view only when the
  // name is new.
  std::size_t n = std::min<std::size_t>(r.size, 1024);
  const void* z = std::memchr(r.data, 0, n);
  if (z) n = static_cast<std::size_t>(static_cast<const uint8_t*>(z) - r.data);
  return {reinterpret_cast<const char*>(r.data), n};
}

// Inputs from this length on have their point storage sized ahead.
constexpr uint64_t kSizeAhead = uint64_t{4} << 20;

// Every element takes at least four records (its opening, an attribute, XY
// and ENDEL) of at least four bytes each.
constexpr uint64_t kLeastElementBytes = 16;

// The defaults are the identity placement, kept whenever STRANS, MAG or ANGLE is absent.
struct Placement {
  int mirror = 0;
  double mag = 1.0;
  double angle = 0.0;
};

// One pass over one input, in the order readHeader, readLibRecords, then readStruct until it
// returns false, then finishInput; per-structure state (buckets, boxes, staged buffers) is reset
// by each readStruct.
class Reader {
 public:
  Reader(const Console& con, int fd, const ReadOptions& opt, GDSlibrary& lib, Echo& echo)
      : con_(con), rs_(fd, opt.progress), opt_(opt), lib_(lib), echo_(echo) {}

  // Detaches the prefaulter from the arena and store also when the Reader goes without finishInput
  // having run.
  ~Reader() { stopAhead(); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The input is finished first, then the page-filling thread is stopped and detached.
  void finishInput() {
    rs_.finish();
    stopAhead();
  }

  // The first record must be HEADER; anything else, or no record, aborts.
  void readHeader() {
    GDSrecord r;
    if (rs_.read(r) != R_HEADER) fatal("HEADER is missing. Aborting\n");
    // Every point takes 8 bytes of an XY record in the input: the points of
    // a library of known length fit in one block of that length, filled
    // without ever growing.
    uint64_t len = rs_.knownLength();
    // Sizing ahead happens only when not plain, the known length is at least 4 MiB and the point
    // count fits size_t; any shorter length, zero included, leaves the arena to grow chunk by
    // chunk.
    if (!opt_.plain && len >= kSizeAhead && len / sizeof(GDSpoint) < SIZE_MAX / sizeof(GDSpoint)) {
      lib_.arena.reserve(static_cast<std::size_t>(len / sizeof(GDSpoint)));
      // Large libraries get their fresh pages filled on another thread.
      ahead_.emplace();
      lib_.arena.prefaultWith(&*ahead_);
      if (lib_.store) lib_.store->prefaultWith(&*ahead_);
    }
  }

  // Reads the library-level records until the first BGNSTR or ENDLIB, which is pushed back for
  // readStruct; the end of input returns without pushing anything back.
  void readLibRecords() {
    GDSrecord r;
    for (;;) {
      int t = rs_.read(r);
      switch (t) {
        case -1:
          return;  // the structure reader reports the missing ENDLIB
        case R_BGNLIB:
          readDates(r);
          echo_.printf("lastmod = %s, lastacc = %s\n", lib_.lastmod.c_str(), lib_.lastacc.c_str());
          break;
        case R_LIBNAME:
          lib_.libname = GDSstring(r.data, r.size);
          echo_.printf("libname = %s\n", lib_.libname.c_str());
          break;
        case R_UNITS:
          need(r, 16);
          lib_.userunit = GDSreal8(r.data);
          lib_.meterunit = GDSreal8(r.data + 8);
          echo_.printf("userunit = %e, meterunit = %e\n", lib_.userunit, lib_.meterunit);
          break;
        case R_BGNSTR:
        // Pushed back so that readStruct sees it and ends the library in order.
        case R_ENDLIB:  // a library without structures ends in order
          rs_.unread();
          return;
        // These records are only reported; unknown ones are passed over silently.
        case R_REFLIBS: warn().put("Not yet handling REFLIBS!\n"); break;
        case R_FONTS: warn().put("Not yet handling FONTS!\n"); break;
        case R_LIBDIRSIZE: warn().put("Not yet handling LIBDIRSIZE!\n"); break;
        case R_SRFNAME: warn().put("Not yet handling SRFNAME!\n"); break;
        case R_LIBSECUR: warn().put("Not yet handling LIBSECUR!\n"); break;
        default: break;
      }
    }
  }

  // Twelve 2-byte values: year, month, day, hour, minute and second of the last modification, then
  // the same of the last access; both are formatted month/day/year.
  void readDates(const GDSrecord& r) {
    need(r, 24);
    int v[12];
    for (int i = 0; i < 12; ++i) v[i] = GDSint2(r.data + 2 * i);
    char buf[160];
    std::snprintf(buf, sizeof buf, "%d/%d/%d at %d:%d:%d", v[1], v[2], v[0], v[3], v[4], v[5]);
    lib_.lastmod = buf;
    std::snprintf(buf, sizeof buf, "%d/%d/%d at %d:%d:%d", v[7], v[8], v[6], v[9], v[10], v[11]);
    lib_.lastacc = buf;
  }

  // Returns false when the library ends (ENDLIB or an early end).
  bool readStruct(GDSstruct& s) {
    // A record other than BGNSTR is pushed back and read again: only ENDLIB ends the library in
    // order, anything else, or the end of input, aborts.
    GDSrecord r;
    int t = rs_.read(r);
    if (t != R_BGNSTR) {
      if (t != -1) {
        rs_.unread();
        t = rs_.read(r);
        if (t == R_ENDLIB) return false;
      }
      fatal("Missing ENDLIB field. Abort!\n");
    }
    // The bucket index and the box list hold only the structure being read.
    bucketIndex_.clear();
    boxes_.clear();
    const uint64_t len = rs_.knownLength();
    // An upper bound on the elements left, at 16 bytes each: with a length of 1,000,000 and an
    // offset of 200,000 it is 50,000; at or past the known length it is 0.
    const uint64_t most = len > rs_.offset() ? (len - rs_.offset()) / kLeastElementBytes : 0;
    Prefaulter* pf = ahead_ ? &*ahead_ : nullptr;
    cells_.start(s.cells, opt_.plain, most, pf);
    boundaries_.start(s.boundaries, opt_.plain, most, pf);
    paths_.start(s.paths, opt_.plain, most, pf);
    srefs_.start(s.srefs, opt_.plain, most, pf);
    arefs_.start(s.arefs, opt_.plain, most, pf);
    texts_.start(s.texts, opt_.plain, most, pf);
    for (;;) {
      t = rs_.read(r);
      switch (t) {
        // The input ending inside a structure is fatal.
        case -1:
          fatal("Error in reading the GDS file. Aborting\n");
        // A structure cut short this way is neither finished nor kept: readLibrary stops on false
        // without storing it.
        case R_ENDLIB:
        case R_BGNSTR:
          warn().put("Incorrect record type in GDSreadStruct()\n");
          return false;
        case R_STRNAME:
          s.strname = GDSstring(r.data, r.size);
          echo_.printf("strname = %s\n", s.strname.c_str());
          break;
        // Only here are the staged elements finished into the structure and kept.
        case R_ENDSTR:
          finishStruct(s);
          return true;
        case R_BOUNDARY: readBoundary(s, false); break;
        case R_PATH: readPath(s); break;
        case R_SREF: readSref(); break;
        case R_AREF: readAref(); break;
        case R_TEXT: readText(s); break;
        // Outside tolerant reading a NODE ends the library, as a BOX does below.
        case R_NODE:
          if (opt_.tolerant) {
            readNode();
            break;
          }
          warn().put("READING NODE NOT YET IMPLEMENTED\n");
          return false;
        case R_BOX:
          if (opt_.tolerant) {
            readBoundary(s, true);
            break;
          }
          warn().put("READING BOX NOT YET IMPLEMENTED\n");
          return false;
        // An unknown record at structure level is reported and skipped; the structure goes on.
        default:
          warn().put("Unknown record type\n");
          break;
      }
    }
  }

  // The boundaries of the structure just read that were BOX elements.
  const std::vector<uint32_t>& boxes() const { return boxes_; }

  // Counts of records that tolerant reading skipped, by type.
  std::array<uint64_t, 61> skipped{};

 private:
  // The arena and the store let go of the Prefaulter before it is destroyed, so neither keeps a
  // dangling pointer; a second call does nothing.
  void stopAhead() {
    if (!ahead_) return;
    lib_.arena.prefaultWith(nullptr);
    if (lib_.store) lib_.store->prefaultWith(nullptr);
    ahead_.reset();
  }

  // The staged buffers are finished first; then cells and layers are reversed, while the kind
  // vectors keep file order because each cell's idx points into them.
  void finishStruct(GDSstruct& s) {
    cells_.finish();
    boundaries_.finish();
    paths_.finish();
    srefs_.finish();
    arefs_.finish();
    texts_.finish();
    std::reverse(s.cells.begin(), s.cells.end());
    std::reverse(s.layers.begin(), s.layers.end());
  }

  // Adds (layer, datatype) on its first appearance. Up to 16 buckets are found by a linear scan;
  // when the sixteenth is added all 16 go into the hash index, which serves every later lookup.
  // The key puts the layer in the high half through uint32_t so a negative value cannot spill
  // over: layer 1, datatype -1 gives 0x00000001FFFFFFFF.
  void bucket(GDSstruct& s, int32_t layer, int32_t datatype) {
    uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(layer)) << 32) | static_cast<uint32_t>(datatype);
    if (s.layers.size() < 16) {
      for (const auto& b : s.layers)
        if (b.layer == layer && b.datatype == datatype) return;
      s.layers.push_back({layer, datatype});
      if (s.layers.size() == 16)
        for (const auto& b : s.layers)
          bucketIndex_.emplace((static_cast<uint64_t>(static_cast<uint32_t>(b.layer)) << 32) |
                                   static_cast<uint32_t>(b.datatype),
                               0);
      return;
    }
    // emplace reports true only for a new key, so each bucket is added once.
    if (bucketIndex_.emplace(key, 0).second) s.layers.push_back({layer, datatype});
  }

  int next(GDSrecord& r) { return rs_.read(r); }

  // Standard error, once the echo before the message is out: the two
  // streams get their bytes in the order a plain run gives them.
  Out& warn() {
    // The echo is brought up to date before anything goes to standard error.
    echo_.sync();
    return con_.err;
  }

  // Tolerant reading: skips ELFLAGS and PLEX before an element's first
  // record.
  int nextSkippingElementFlags(GDSrecord& r) {
    int t = next(r);
    while (opt_.tolerant && (t == R_ELFLAGS || t == R_PLEX)) {
      ++skipped[static_cast<std::size_t>(t)];
      t = next(r);
    }
    return t;
  }
  // Tolerant reading: skips PROPATTR/PROPVALUE pairs before ENDEL.
  int nextSkippingProperties(GDSrecord& r) {
    int t = next(r);
    while (opt_.tolerant && (t == R_PROPATTR || t == R_PROPVALUE)) {
      ++skipped[static_cast<std::size_t>(t)];
      t = next(r);
    }
    return t;
  }

  // Eight bytes per point; a trailing remainder is ignored, so an XY of 44 bytes yields 5 points.
  // An empty XY gives npoints 0 and a null pointer, as the arena's alloc returns null for zero.
  GDSpoint* readPoints(const GDSrecord& r, int32_t& n) {
    std::size_t count = r.size / 8;
    n = static_cast<int32_t>(count);
    GDSpoint* pts = lib_.arena.alloc(count);
    for (std::size_t k = 0; k < count; ++k) {
      pts[k].x = GDSint4(r.data + 8 * k);
      pts[k].y = GDSint4(r.data + 8 * k + 4);
    }
    return pts;
  }

  // Records must come as LAYER, DATATYPE (BOXTYPE for a BOX), XY, ENDEL, with flags and properties
  // skipped only in tolerant reading.
  void readBoundary(GDSstruct& s, bool box) {
    const char* kind = box ? "BOX" : "BOUNDARY";
    GDSrecord r;
    GDSboundary b;
    if (nextSkippingElementFlags(r) != R_LAYER) fatal("Missing LAYER field in %s element. Abort!\n", kind);
    need(r, 2);
    b.layer = GDSint2(r.data);
    int dtRec = box ? R_BOXTYPE : R_DATATYPE;
    if (next(r) != dtRec) fatal("Missing %s field in %s element. Abort!\n", box ? "BOXTYPE" : "DATATYPE", kind);
    need(r, 2);
    b.datatype = GDSint2(r.data);
    // The bucket is registered before XY, so a structure's layers follow the order in which
    // elements name them.
    bucket(s, b.layer, b.datatype);
    if (next(r) != R_XY) fatal("Missing XY field in %s element. Abort!\n", kind);
    b.points = readPoints(r, b.npoints);
    if (nextSkippingProperties(r) != R_ENDEL) fatal("Missing ENDEL field in %s element. Abort!\n", kind);
    echo_.boundary(box, b.layer, b.datatype, b.points, b.npoints);
    // The index is the position the boundary is about to take, so boxes_ stays ascending, which
    // writeListing's binary search relies on.
    if (box) boxes_.push_back(static_cast<uint32_t>(boundaries_.size()));
    // The cell takes the current size as idx, which is the index the boundary gets on the next
    // line.
    cells_.push(GDScell{KIND_BOUNDARY, static_cast<uint32_t>(boundaries_.size())});
    boundaries_.push(std::move(b));
  }

  // The records are checked for order only; nothing from them is kept, and the node is counted as
  // skipped.
  void readNode() {
    GDSrecord r;
    if (nextSkippingElementFlags(r) != R_LAYER) fatal("Missing LAYER field in NODE element. Abort!\n");
    need(r, 2);
    if (next(r) != R_NODETYPE) fatal("Missing NODETYPE field in NODE element. Abort!\n");
    need(r, 2);
    if (next(r) != R_XY) fatal("Missing XY field in NODE element. Abort!\n");
    if (nextSkippingProperties(r) != R_ENDEL) fatal("Missing ENDEL field in NODE element. Abort!\n");
    ++skipped[R_NODE];
  }

  void readPath(GDSstruct& s) {
    GDSrecord r;
    GDSpath p;
    if (nextSkippingElementFlags(r) != R_LAYER) fatal("Missing LAYER field in PATH element. Abort!\n");
    need(r, 2);
    p.layer = GDSint2(r.data);
    if (next(r) != R_DATATYPE) fatal("Missing DATATYPE field in PATH element. Abort!\n");
    need(r, 2);
    p.datatype = GDSint2(r.data);
    bucket(s, p.layer, p.datatype);
    // PATHTYPE may be absent only in tolerant reading, where the path stays butt-ended (pathtype
    // 0).
    int t = next(r);
    int typeRead = 0;
    if (t == R_PATHTYPE) {
      need(r, 2);
      typeRead = GDSint2(r.data);
      // Types 0 and 2 are kept, 1 and 4 become 2, and any other value becomes 0 with a warning.
      switch (typeRead) {
        case 0: p.pathtype = 0; break;
        case 2: p.pathtype = 2; break;
        case 1:
          p.pathtype = 2;
          warn().put("Round ended path not supported. Used extended instead\n");
          break;
        case 4:
          p.pathtype = 2;
          // Tolerant reading reports it once the extensions are known.
          if (!opt_.tolerant) warn().put("Custom ended path not supported. Used extended instead\n");
          break;
        default:
          p.pathtype = 0;
          warn().printf("Unknown pathtype %d. Used butt end instead\n", typeRead);
          break;
      }
      t = next(r);
    } else if (!opt_.tolerant) {
      fatal("Missing PATHTYPE field in PATH element. Abort!\n");
    }
    if (t == R_WIDTH) {
      need(r, 4);
      p.width = GDSint4(r.data);
      t = next(r);
    } else if (!opt_.tolerant) {
      fatal("Missing WIDTH field in PATH element. Abort!\n");
    }
    // Extensions are read only for a type 4 path in tolerant reading, either one or both; with
    // only BGNEXTN of 50, hasExtensions is set and endextn stays 0.
    if (opt_.tolerant && typeRead == 4) {
      if (t == R_BGNEXTN) {
        need(r, 4);
        p.bgnextn = GDSint4(r.data);
        p.hasExtensions = true;
        t = next(r);
      }
      if (t == R_ENDEXTN) {
        need(r, 4);
        p.endextn = GDSint4(r.data);
        p.hasExtensions = true;
        t = next(r);
      }
    }
    // Without either extension, the warning that strict reading gave at PATHTYPE is given here
    // instead.
    if (opt_.tolerant && typeRead == 4 && !p.hasExtensions) warn().put("Custom ended path not supported. Used extended instead\n");
    if (t != R_XY) fatal("Missing XY field in PATH element. Abort!\n");
    p.points = readPoints(r, p.npoints);
    if (nextSkippingProperties(r) != R_ENDEL) fatal("Missing ENDEL field in PATH element. Abort!\n");
    echo_.printf("Path on layer %d, datatype %d, of type %d with width = %d:\n", p.layer, p.datatype, p.pathtype,
                 p.width);
    echo_.points(p.points, p.npoints);
    cells_.push(GDScell{KIND_PATH, static_cast<uint32_t>(paths_.size())});
    paths_.push(std::move(p));
  }

  // The index of a reference name in lib_.names, added when new. Looked
  // up by view: a known name costs no string.
  int32_t intern(std::string_view name) {
    // The transparent hash and equal_to<> let a string_view be found without building a string.
    auto it = nameIndex_.find(name);
    if (it != nameIndex_.end()) return it->second;
    int32_t i = static_cast<int32_t>(lib_.names.size());
    lib_.names.emplace_back(name);
    // Unlike the bucket index, this map is never cleared, so names are shared across all
    // structures of the library.
    nameIndex_.emplace(std::string(name), i);
    return i;
  }

  // The optional STRANS, MAG, ANGLE group. On return r holds the first
  // record after it. `what` names the record expected after the group.
  // In tolerant reading MAG and ANGLE may come in either order.
  void readPlacement(GDSrecord& r, Placement& pl, const char* elem, const char* what, bool useMirror) {
    // With no STRANS the next record must already be the target, and MAG and ANGLE are not looked
    // for.
    int t = next(r);
    if (t != R_STRANS) {
      if (t != targetType_) fatal("Missing STRANS or %s field in %s element. Abort!\n", what, elem);
      return;
    }
    need(r, 2);
    // The mirror comes from the top bit of STRANS's first byte, and only when the caller asks for
    // it.
    if (useMirror && (r.data[0] & 0x80)) pl.mirror = 1;
    t = next(r);
    if (t == R_MAG) {
      need(r, 8);
      pl.mag = GDSreal8(r.data);
      t = next(r);
      if (t == R_ANGLE) {
        need(r, 8);
        pl.angle = GDSreal8(r.data);
        t = next(r);
      }
      if (t != targetType_) fatal("Missing %s field in %s element. Abort!\n", what, elem);
    } else if (t == R_ANGLE) {
      need(r, 8);
      pl.angle = GDSreal8(r.data);
      t = next(r);
      if (opt_.tolerant && t == R_MAG) {
        need(r, 8);
        pl.mag = GDSreal8(r.data);
        t = next(r);
      }
      if (t != targetType_) fatal("Missing %s field in %s element. Abort!\n", what, elem);
    } else if (t != targetType_) {
      // After STRANS the target may follow directly, with mag 1 and angle 0.
      fatal("Missing MAG, ANGLE or %s field in %s element. Abort!\n", what, elem);
    }
  }

  void readSref() {
    GDSrecord r;
    GDSsref ref;
    if (nextSkippingElementFlags(r) != R_SNAME) fatal("Missing SNAME field in SREF element. Abort!\n");
    ref.sname = intern(nameView(r));
    const std::string& sname = lib_.name(ref.sname);
    Placement pl;
    // readPlacement checks the record after the group against targetType_, so it is set before the
    // call.
    targetType_ = R_XY;
    readPlacement(r, pl, "SREF", "XY", true);
    // Only the first point of XY is taken as the origin; any further points are ignored.
    need(r, 8);
    GDSpoint origin{GDSint4(r.data), GDSint4(r.data + 4)};
    if (nextSkippingProperties(r) != R_ENDEL) fatal("Missing ENDEL field in SREF element. Abort!\n");
    ref.transf = GDSmakeTransf(origin, pl.mirror, pl.angle, pl.mag);
    echo_.sref(origin, pl.angle, pl.mag, pl.mirror, sname);
    cells_.push(GDScell{KIND_SREF, static_cast<uint32_t>(srefs_.size())});
    srefs_.push(std::move(ref));
  }

  void readAref() {
    GDSrecord r;
    GDSaref a;
    if (nextSkippingElementFlags(r) != R_SNAME) fatal("Missing SNAME field in AREF element. Abort!\n");
    a.sname = intern(nameView(r));
    const std::string& sname = lib_.name(a.sname);
    Placement pl;
    // After an AREF's placement the next record must be COLROW rather than XY.
    targetType_ = R_COLROW;
    readPlacement(r, pl, "AREF", "COLROW", true);
    need(r, 4);
    // COLROW holds the column count, then the row count.
    a.cols = GDSint2(r.data);
    a.rows = GDSint2(r.data + 2);
    if (next(r) != R_XY) fatal("Missing XY field in AREF element. Abort!\n");
    // Checked before the spacing divisions below, which divide by both counts.
    if (a.rows == 0 || a.cols == 0) fatal("AREF element with 0 rows/cols.  Abort!\n");
    need(r, 24);
    GDSpoint p1{GDSint4(r.data), GDSint4(r.data + 4)};
    GDSpoint p2{GDSint4(r.data + 8), GDSint4(r.data + 12)};
    GDSpoint p3{GDSint4(r.data + 16), GDSint4(r.data + 20)};
    // The array's frame is built from the first point; the other two are mapped back into it.
    a.transf = GDSmakeTransf(p1, pl.mirror, pl.angle, pl.mag);
    // In that frame the second point must lie on the x axis at a non-negative x and the third on
    // the y axis, or the run ends on standard output.
    GDSpoint q2 = GDSinvtransfPoint(p2, a.transf);
    if (q2.x < 0) fatalOnStdout("Error in AREF! Found a y-axis mirrored array. This is impossible so I'm exiting.\n");
    if (q2.y != 0) fatalOnStdout("Error in AREF! The second point in XY is broken.\n");
    GDSpoint q3 = GDSinvtransfPoint(p3, a.transf);
    if (q3.x != 0) fatalOnStdout("Error in AREF! The third point in XY is broken.\n");
    // Divisions in 64 bits: the only quotient beyond 32 bits (the smallest
    // value divided by -1, then negated) saturates.
    auto sat = [](int64_t v) {
      return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    };
    // Column spacing is the x distance divided by the columns: q2 of (1000, 0) and 4 columns give
    // 250.
    a.colspace = sat(static_cast<int64_t>(q2.x) / a.cols);
    // Row spacing is taken as a magnitude: q3.y of -600 and 3 rows give -200, made 200.
    int64_t rs = static_cast<int64_t>(q3.y) / a.rows;
    if (q3.y < 0) rs = -rs;
    a.rowspace = sat(rs);
    if (nextSkippingProperties(r) != R_ENDEL) fatal("Missing ENDEL field in AREF element. Abort!\n");
    echo_.printf("Aref at %d,%d/ of cell named \"%s\", c/r  = %d/%d, spacing = %d/%d, mirror = %d\n", p1.x, p1.y,
                 sname.c_str(), a.cols, a.rows, a.colspace, a.rowspace, pl.mirror);
    cells_.push(GDScell{KIND_AREF, static_cast<uint32_t>(arefs_.size())});
    arefs_.push(std::move(a));
  }

  void readText(GDSstruct& s) {
    GDSrecord r;
    GDStext tx;
    if (nextSkippingElementFlags(r) != R_LAYER) fatal("Missing LAYER field in TEXT element. Abort!\n");
    need(r, 2);
    tx.layer = GDSint2(r.data);
    if (next(r) != R_TEXTTYPE) fatal("Missing TEXTTYPE field in TEXT element. Abort!\n");
    need(r, 2);
    tx.datatype = GDSint2(r.data);
    bucket(s, tx.layer, tx.datatype);
    int t = next(r);
    if (t == R_PRESENTATION) {
      need(r, 2);
      // The PRESENTATION word is big-endian: font in bits 4 and 5, vertical justification in bits
      // 2 and 3, horizontal in bits 0 and 1; 0x0016 gives font 1, vjust 1, hjust 2. A value of 3
      // in either field becomes 1 with a warning.
      int w = (r.data[0] << 8) | r.data[1];
      tx.font = (w >> 4) & 3;
      int v = (w >> 2) & 3;
      if (v == 3) {
        tx.vjust = 1;
        warn().put("Illegal vertical justification in TEXT element.\n");
      } else {
        tx.vjust = v;
      }
      int h = w & 3;
      if (h == 3) {
        tx.hjust = 1;
        warn().put("Illegal horizontal justification in TEXT element.\n");
      } else {
        tx.hjust = h;
      }
      // Bits above bit 5 only draw a warning; the fields are still used.
      if (w & 0xffc0) warn().put("Undefined bits are set in PRESENTATION\n");
    } else if (opt_.tolerant) {
      // Tolerant reading without PRESENTATION pushes the record back, so that the placement read
      // below sees it again.
      rs_.unread();
    } else {
      fatal("Missing PRESENTATION field in TEXT element. Abort!\n");
    }
    // Any PATHTYPE and WIDTH records are counted and dropped; the first other record is pushed
    // back for readPlacement to read.
    if (opt_.tolerant) {
      // Wire attributes inside a text are skipped.
      t = next(r);
      while (t == R_PATHTYPE || t == R_WIDTH) {
        ++skipped[static_cast<std::size_t>(t)];
        t = next(r);
      }
      rs_.unread();
    }
    Placement pl;
    targetType_ = R_XY;
    // A text's STRANS mirror bit is not taken: the transform below is built unmirrored.
    readPlacement(r, pl, "TEXT", "XY", false);
    need(r, 8);
    GDSpoint origin{GDSint4(r.data), GDSint4(r.data + 4)};
    if (next(r) != R_STRING) fatal("Missing STRING field in TEXT element. Abort!\n");
    tx.string = GDSstring(r.data, r.size);
    if (nextSkippingProperties(r) != R_ENDEL) fatal("Missing ENDEL field in TEXT element. Abort!\n");
    // The magnification is kept both in the transform and on its own.
    tx.transf = GDSmakeTransf(origin, 0, pl.angle, pl.mag);
    tx.mag = pl.mag;
    echo_.printf("String on layer %d, datatype %d, at %d,%d = \"%s\"\n", tx.layer, tx.datatype, origin.x, origin.y,
                 tx.string.c_str());
    echo_.printf("hjust = %d, vjust = %d, mag = %e and angle = %e\n", tx.hjust, tx.vjust, pl.mag, pl.angle);
    cells_.push(GDScell{KIND_TEXT, static_cast<uint32_t>(texts_.size())});
    texts_.push(std::move(tx));
  }

  const Console& con_;
  RecordStream rs_;
  const ReadOptions& opt_;
  GDSlibrary& lib_;
  Echo& echo_;
  // The record readPlacement expects after the optional group; each caller sets it before the
  // call.
  int targetType_ = R_XY;
  std::optional<Prefaulter> ahead_;
  std::vector<uint32_t> boxes_;
  Staged<GDScell> cells_;
  Staged<GDSboundary> boundaries_;
  Staged<GDSpath> paths_;
  Staged<GDSsref> srefs_;
  Staged<GDSaref> arefs_;
  Staged<GDStext> texts_;
  // Filled only once a structure reaches 16 buckets; cleared at each BGNSTR.
  std::unordered_map<uint64_t, int> bucketIndex_;
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view v) const { return std::hash<std::string_view>{}(v); }
  };
  std::unordered_map<std::string, int32_t, NameHash, std::equal_to<>> nameIndex_;
};

// `boxes`: the boundaries of s that were BOX elements, ascending.
void writeListing(Out& f, const GDSlibrary& lib, const GDSstruct& s, const std::vector<uint32_t>& boxes) {
  // The listing runs after readStruct has finished the structure, so layers and cells appear in
  // reverse order of first appearance.
  f.put("Read a struct named ");
  f.put(s.strname);
  f.put(" which contains the layers:\n");
  for (const auto& b : s.layers) {
    f.put("no. ");
    f.putInt(b.layer);
    f.put(", type ");
    f.putInt(b.datatype);
    f.put(",");
  }
  f.put("\nand the cells:\n:");
  for (const auto& c : s.cells) {
    switch (c.kind) {
      case KIND_BOUNDARY:
        // A boundary is listed as BOX when its index is in the ascending box list; an empty list
        // skips the search.
        f.put(!boxes.empty() && std::binary_search(boxes.begin(), boxes.end(), c.idx) ? "BOX, " : "BOUNDARY, ");
        break;
      case KIND_PATH: f.put("PATH, "); break;
      case KIND_SREF:
        f.put("SREF(");
        f.put(lib.name(s.sref(c).sname));
        f.put("), ");
        break;
      case KIND_AREF:
        f.put("AREF(");
        f.put(lib.name(s.aref(c).sname));
        f.put("), ");
        break;
      case KIND_TEXT: f.put("TEXT, "); break;
      case KIND_NODE: f.put("NODE, "); break;
      case KIND_BOX: f.put("BOX, "); break;
      default: break;
    }
  }
  f.put("\n\n");
}

}  // namespace

namespace {

// Reads the library, writing the listing to `listing`; `listed()` runs once
// every structure has been listed.
template <class Listed>
std::unique_ptr<GDSlibrary> readLibrary(const Console& con, int fd, Out& listing, const ReadOptions& opt,
                                        Listed listed) {
  // In plain mode elements come from the ordinary heap and no element store exists.
  auto lib = std::make_unique<GDSlibrary>();
  if (!opt.plain) lib->store = std::make_unique<ElementStore>();
  std::pmr::memory_resource* store = opt.plain ? std::pmr::new_delete_resource() : lib->store.get();
  // The echo is formatted on a second thread, unless the plain way is
  // asked for or a status line shares the terminal (it erases itself before
  // each write to standard output, from the thread that writes).
  Echo echo(con.out, !opt.plain && !(opt.progress && opt.progress->active()));
  Reader rd(con, fd, opt, *lib, echo);
  rd.readHeader();
  rd.readLibRecords();
  // Kept in file order while reading and reversed once at the end.
  std::vector<GDSstruct> structs;  // file order while reading
  for (;;) {
    // Each structure's element vectors take the library's store from the start.
    GDSstruct s(store);
    if (!rd.readStruct(s)) break;
    // Each structure is listed as soon as it is read, before the next one is read.
    writeListing(listing, *lib, s, rd.boxes());
    structs.push_back(std::move(s));
  }
  // The input and the page filling end before the listing is closed by listed().
  rd.finishInput();
  listed();
  echo.sync();  // what follows writes to the standard streams itself
  std::reverse(structs.begin(), structs.end());
  lib->structs = std::move(structs);
  // The index holds views of the structure names, so it is built only after the structures reach
  // their final vector.
  lib->buildIndex();
  if (opt.tolerant) {
    // The bound matches skipped's 61 slots, one per record type up to 60.
    for (int t = 0; t <= 60; ++t)
      if (rd.skipped[static_cast<std::size_t>(t)])
        con.err.printf("Skipped %llu %s records\n", static_cast<unsigned long long>(rd.skipped[static_cast<std::size_t>(t)]),
                     GDSrecordName(t));
  }
  // Bind every reference to the first structure of its name, looked up
  // once per name rather than once per reference.
  std::vector<int32_t> target(lib->names.size());
  // A name with no structure maps to -1. As structs is in reverse file order and the index keeps
  // the first in that order, a name defined twice binds to the definition later in the file.
  for (std::size_t i = 0; i < target.size(); ++i) target[i] = lib->indexOf(lib->names[i]);
  Out& o = con.out;
  for (auto& s : lib->structs) {
    for (const auto& c : s.cells) {
      // Each bound reference is announced on standard output; unbound ones stay -1 silently.
      if (c.kind == KIND_SREF) {
        auto& r = s.srefs[c.idx];
        r.structptr = target[static_cast<std::size_t>(r.sname)];
        if (r.structptr >= 0) {
          o.put("Fixed reference for SREF \"");
          o.put(lib->name(r.sname));
          o.put("\"\n");
        }
      } else if (c.kind == KIND_AREF) {
        auto& a = s.arefs[c.idx];
        a.structptr = target[static_cast<std::size_t>(a.sname)];
        if (a.structptr >= 0) {
          o.put("Fixed reference for AREF \"");
          o.put(lib->name(a.sname));
          o.put("\"\n");
        }
      }
    }
  }
  return lib;
}

}  // namespace

std::unique_ptr<GDSlibrary> GDSreadLibrary(const Console& con, int fd, Out& listing, const ReadOptions& opt) {
  // With a listing the caller owns, there is nothing to do once every structure is listed.
  return readLibrary(con, fd, listing, opt, [] {});
}

std::unique_ptr<GDSlibrary> GDSreadLibrary(const Console& con, int fd, const std::string& listingPath,
                                           const ReadOptions& opt) {
  // The listing file is opened before any input is read.
  auto listing = openOutFile(listingPath);
  // The listing's own failures are its file's, not the input's.
  if (!listing) throw Failure{"Couldn't open " + listingPath + " for writing\n", false, 1, Failure::Kind::OpenFile, listingPath};
  // The listing is closed once the input is finished, before the references are bound; a failed
  // close throws a write failure naming the listing file.
  return readLibrary(con, fd, *listing, opt, [&] {
    if (!listing->close()) throw Failure{"Couldn't write " + listingPath + "\n", false, 1, Failure::Kind::WriteFile, listingPath};
  });
}

}  // namespace qm
