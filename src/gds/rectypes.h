// The record types of the stream, by name and number: the one table the
// reader, its messages, the echo and the tests' record writer share.
#pragma once

// X(name, number) for every record type, in number order.
#define QM_GDS_RECORD_TYPES(X) \
  X(HEADER, 0) X(BGNLIB, 1) X(LIBNAME, 2) X(UNITS, 3) X(ENDLIB, 4) \
  X(BGNSTR, 5) X(STRNAME, 6) X(ENDSTR, 7) X(BOUNDARY, 8) X(PATH, 9) \
  X(SREF, 10) X(AREF, 11) X(TEXT, 12) X(LAYER, 13) X(DATATYPE, 14) \
  X(WIDTH, 15) X(XY, 16) X(ENDEL, 17) X(SNAME, 18) X(COLROW, 19) \
  X(TEXTNODE, 20) X(NODE, 21) X(TEXTTYPE, 22) X(PRESENTATION, 23) X(SPACING, 24) \
  X(STRING, 25) X(STRANS, 26) X(MAG, 27) X(ANGLE, 28) X(UINTEGER, 29) \
  X(USTRING, 30) X(REFLIBS, 31) X(FONTS, 32) X(PATHTYPE, 33) X(GENERATIONS, 34) \
  X(ATTRTABLE, 35) X(STYPTABLE, 36) X(STRTYPE, 37) X(ELFLAGS, 38) X(ELKEY, 39) \
  X(LINKTYPE, 40) X(LINKKEYS, 41) X(NODETYPE, 42) X(PROPATTR, 43) X(PROPVALUE, 44) \
  X(BOX, 45) X(BOXTYPE, 46) X(PLEX, 47) X(BGNEXTN, 48) X(ENDEXTN, 49) \
  X(TAPENUM, 50) X(TAPECODE, 51) X(STRCLASS, 52) X(RESERVED, 53) X(FORMAT, 54) \
  X(MASK, 55) X(ENDMASKS, 56) X(LIBDIRSIZE, 57) X(SRFNAME, 58) X(LIBSECUR, 59)

namespace qm {

enum GDSrecordType : int {
#define QM_RECORD_ENUM(name, number) R_##name = number,
  QM_GDS_RECORD_TYPES(QM_RECORD_ENUM)
#undef QM_RECORD_ENUM
};

// The number of record types with a name.
inline constexpr int kRecordTypes = R_LIBSECUR + 1;

}  // namespace qm
