// Scene identifiers: structure names made safe for the scene language, and
// the texture identifiers of the layer table entries.
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "pov/pov.h"
#include "common/console.h"

namespace qm {

// The reserved words, ended by the empty string: isReserved reads entries until it meets a word
// whose first byte is zero, so the empty slot must stay last.
const char* const POVreservedWords[] = {
    "aa_level", "aa_threshold", "abs", "absorption", "accuracy", "acos", "acosh", "adaptive",
    "adc_bailout", "agate", "agate_turb", "all", "all_intersections", "alpha", "altitude",
    "always_sample", "ambient", "ambient_light", "angle", "aperture", "append", "arc_angle",
    "area_light", "array", "asc", "ascii", "asin", "asinh", "assumed_gamma", "atan", "atan2",
    "atanh", "autostop", "average", "b_spline", "background", "bezier_spline", "bicubic_patch",
    "black_hole", "blob", "blue", "blur_samples", "bounded_by", "box", "boxed", "bozo", "break",
    "brick", "brick_size", "brightness", "brilliance", "bump_map", "bump_size", "bumps", "camera",
    "case", "caustics", "ceil", "cells", "charset", "checker", "chr", "circular", "clipped_by",
    "clock", "clock_delta", "clock_on", "collect", "color", "color_map", "colour", "colour_map",
    "component", "composite", "concat", "cone", "confidence", "conic_sweep", "conserve_energy",
    "contained_by", "control0", "control1", "coords", "cos", "cosh", "count", "crackle", "crand",
    "cube", "cubic", "cubic_spline", "cubic_wave", "cutaway_textures", "cylinder", "cylindrical",
    "debug", "declare", "default", "defined", "degrees", "density", "density_file", "density_map",
    "dents", "df3", "difference", "diffuse", "dimension_size", "dimensions", "direction", "disc",
    "dispersion", "dispersion_samples", "dist_exp", "distance", "div", "double_illuminate",
    "eccentricity", "else", "emission", "end", "error", "error_bound", "evaluate", "exp",
    "expand_thresholds", "exponent", "exterior", "extinction", "face_indices", "facets",
    "fade_color", "fade_colour", "fade_distance", "fade_power", "falloff", "falloff_angle",
    "false", "fclose", "file_exists", "filter", "final_clock", "final_frame", "finish", "fisheye",
    "flatness", "flip", "floor", "focal_point", "fog", "fog_alt", "fog_offset", "fog_type",
    "fopen", "form", "frame_number", "frequency", "fresnel", "function", "gather", "gif",
    "global_lights", "global_settings", "gradient", "granite", "gray", "gray_threshold", "green",
    "height_field", "hexagon", "hf_gray_16", "hierarchy", "hypercomplex", "hollow", "if", "ifdef",
    "iff", "ifndef", "image_height", "image_map", "image_pattern", "image_width", "include",
    "initial_clock", "initial_frame", "inside", "inside_vector", "int", "interior",
    "interior_texture", "internal", "interpolate", "intersection", "intervals", "inverse", "ior",
    "irid", "irid_wavelength", "isosurface", "jitter", "jpeg", "julia", "julia_fractal", "lambda",
    "lathe", "leopard", "light_group", "light_source", "linear_spline", "linear_sweep", "ln",
    "load_file", "local", "location", "log", "look_at", "looks_like", "low_error_factor", "macro",
    "magnet", "major_radius", "mandel", "map_type", "marble", "material", "material_map", "matrix",
    "max", "max_extent", "max_gradient", "max_intersections", "max_iteration", "max_sample",
    "max_trace", "max_trace_level", "media", "media_attenuation", "media_interaction", "merge",
    "mesh", "mesh2", "metallic", "method", "metric", "min", "min_extent", "minimum_reuse", "mod",
    "mortar", "natural_spline", "nearest_count", "no", "no_bump_scale", "no_image",
    "no_reflection", "no_shadow", "noise_generator", "normal", "normal_indices", "normal_map",
    "normal_vectors", "number_of_waves", "object", "octaves", "off", "offset", "omega", "omnimax",
    "on", "once", "onion", "open", "orient", "orientation", "orthographic", "panoramic",
    "parallel", "parametric", "pass_through", "pattern", "perspective", "pgm", "phase", "phong",
    "phong_size", "photons", "pi", "pigment", "pigment_map", "pigment_pattern", "planar", "plane",
    "png", "point_at", "poly", "poly_wave", "polygon", "pot", "pow", "ppm", "precision",
    "precompute", "pretrace_end", "pretrace_start", "prism", "prod", "projected_through", "pwr",
    "quadratic_spline", "quadric", "quartic", "quaternion", "quick_color", "quick_colour",
    "quilted", "radial", "radians", "radiosity", "radius", "rainbow", "ramp_wave", "rand", "range",
    "ratio", "read", "reciprocal", "recursion_limit", "red", "reflection", "reflection_exponent",
    "refraction", "render", "repeat", "rgb", "rgbf", "rgbft", "rgbt", "right", "ripples", "rotate",
    "roughness", "samples", "save_file", "scale", "scallop_wave", "scattering", "seed", "select",
    "shadowless", "sin", "sine_wave", "sinh", "size", "sky", "sky_sphere", "slice", "slope",
    "slope_map", "smooth", "smooth_triangle", "solid", "sor", "spacing", "specular", "sphere",
    "sphere_sweep", "spherical", "spiral1", "spiral2", "spline", "split_union", "spotlight",
    "spotted", "sqr", "sqrt", "statistics", "str", "strcmp", "strength", "strlen", "strlwr",
    "strupr", "sturm", "substr", "sum", "superellipsoid", "switch", "sys", "t", "tan", "tanh",
    "target", "text", "texture", "texture_list", "texture_map", "tga", "thickness", "threshold",
    "tiff", "tightness", "tile2", "tiles", "tolerance", "toroidal", "torus", "trace", "transform",
    "translate", "transmit", "triangle", "triangle_wave", "true", "ttf", "turb_depth",
    "turbulence", "type", "u", "u_steps", "ultra_wide_angle", "undef", "union", "up", "use_alpha",
    "use_color", "use_colour", "use_index", "utf8", "uv_indices", "uv_mapping", "uv_vectors", "v",
    "v_steps", "val", "variance", "vaxis_rotate", "vcross", "vdot", "version", "vertex_vectors",
    "vlength", "vnormalize", "vrotate", "vstr", "vturbulence", "warning", "warp", "water_level",
    "waves", "while", "width", "wood", "wrinkles", "write", "x", "y", "yes", "z", "",
};

// The reserved words of POV-Ray 3.7 that the first table lacks; a scene
// that declares one of them is refused. user_defined is reserved from 3.7.1
// on.
const char* const POVmoreReservedWords[] = {
    "albedo", "anisotropy", "aoi", "area_illumination", "bitwise_and", "bitwise_or", "bitwise_xor", "bmp",
    "bokeh", "datetime", "deprecated", "dtag", "elseif", "exr", "for", "gamma", "hdr", "importance",
    "maximum_reuse", "mesh_camera", "mm_per_unit", "no_radiosity", "now", "number_of_sides", "number_of_tiles",
    "ovus", "pavement", "polynomial", "premultiplied", "sint16be", "sint16le", "sint32be", "sint32le", "sint8",
    "square", "srgb", "srgbf", "srgbft", "srgbt", "steps", "subsurface", "tiling", "translucency", "triangular",
    "uint16be", "uint16le", "uint8", "user_defined", "xyz", "",
};

namespace {

// The longest identifier POVescapeName returns, and the limit POVhexName stops below.
constexpr std::size_t kMaxIdent = 40;

// ASCII letters only: bytes of 128 and above are neither letters nor digits, so the escaping below
// replaces them.
bool isLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Looks the word up in both tables; the comparison is exact, so case counts.
bool isReserved(std::string_view w) {
  // Built on the first call only, and thread-safe under the language's rules for function-local
  // statics; the views point into string literals, which live for the whole run.
  static const std::unordered_set<std::string_view> words = [] {
    std::unordered_set<std::string_view> s;
    // Each loop stops at the table's empty slot, which is never inserted.
    for (const char* const* p = POVreservedWords; **p; ++p) s.insert(*p);
    for (const char* const* p = POVmoreReservedWords; **p; ++p) s.insert(*p);
    return s;
  }();
  return words.count(w) != 0;
}

// Values below 10 give their decimal digit; other values give the character with code v + 56.
// Callers pass only 0 to 15, one half of a byte each.
char hexDigit(unsigned v) { return static_cast<char>(v < 10 ? '0' + v : v + 56); }

// Names are C strings: a stray zero byte ends them.
std::string_view cName(const std::string& name) { return std::string_view(name.c_str()); }

}  // namespace

bool POVisReserved(std::string_view word) { return isReserved(word); }

// Works from the end of the name, so two long names that differ only near their end still get
// different identifiers.
std::string POVhexName(const std::string& name) {
  std::string_view s = cName(name);
  // The leading X keeps the identifier from starting with a digit.
  std::string id = "X";
  // From the terminating zero byte back to the first character.
  for (std::size_t k = s.size() + 1; k-- > 0;) {
    // Each byte adds two characters to the one-character start, so the id grows 1, 3, ..., 39 and
    // stops there: the terminator and at most the last 18 bytes. For example, "ab" gives X, then
    // 00, 62 for b and 61 for a, making "X006261".
    if (id.size() >= kMaxIdent - 1) break;
    // The position one past the end stands for the terminating zero, written first as "00".
    unsigned c = k == s.size() ? 0u : static_cast<unsigned char>(s[k]);
    id += hexDigit(c >> 4);
    id += hexDigit(c & 15u);
  }
  return id;
}

// Cases are checked in order: too long or in the texture prefix first, then reserved, then
// character by character.
std::string POVescapeName(const std::string& name) {
  std::string_view s = cName(name);
  // A name of more than 40 bytes, or one that starts with the texture prefix, gets the X form at
  // once, so no structure identifier can take a texture's name.
  if (s.size() > kMaxIdent || s.substr(0, 8) == "GDS_TEX_") return POVhexName(name);
  std::string id(s);
  // A reserved word is kept with a K appended, so "box" becomes "boxK"; the character escaping
  // below is skipped for it.
  if (isReserved(id)) {
    id += 'K';
    return id;
  }
  // i indexes the growing id, not the name: each replacement inserts one extra character.
  std::size_t i = 0;
  while (i < id.size()) {
    unsigned char c = static_cast<unsigned char>(id[i]);
    // The first character must be a letter; later ones may also be digits or underscores. Anything
    // else, a dot or a non-ASCII byte, is replaced.
    if (isLetter(c) || (i > 0 && (isDigit(c) || c == '_'))) {
      ++i;
      continue;
    }
    // A replacement adds one character, so it is made only while the id is shorter than 40, which
    // keeps the result at 40 or below; otherwise the whole name falls back to the X form.
    if (id.size() >= kMaxIdent) return POVhexName(name);
    // For example "a.b" becomes "aE_b" and "1a" becomes "E_a"; different names can meet this way,
    // which POVdistinctIdentifiers resolves.
    id.replace(i, 1, "E_");
    i += 2;
  }
  return id;
}

// i must be a valid index of the table. Identifiers of the form GDS_TEX_<gdsno>, with _<datatype>
// added when the entry has a datatype: gdsno 5 and datatype 2 give "GDS_TEX_5_2".
std::string POVtextureName(const LayerTable& table, int i) {
  const LayerEntry& e = table[i];
  std::string id = "GDS_TEX_";
  id += std::to_string(e.gdsno);
  // Only the value 1 adds the datatype; entries without one share the shorter form.
  if (e.hasDatatype == 1) {
    id += '_';
    id += std::to_string(e.datatype);
  }
  return id;
}

// The index from FindLayerEntry goes straight into POVtextureName, so it relies on the lookup to
// return a usable entry, and it prints the lookup's warning when the layer is not configured.
std::string POVlayerTexture(const Console& con, const LayerTable& table, int32_t layer, int32_t datatype) {
  return POVtextureName(table, table.FindLayerEntry(con, layer, datatype));
}

}  // namespace qm
