// Writes the LV2 bundle's descriptions from the parameter table: a build
// tool, run on the build machine (also for the Windows cross-builds).
//
//   kolvane-lv2-ttl PLUGIN_HEAD MANIFEST_HEAD BUNDLE_DIR
//
// kolvane.ttl is PLUGIN_HEAD (the hand-written description, versions
// filled in by CMake) followed by a port for every parameter, grouped by
// part section, and a readable property for every value the plugin reports
// (what a part plays after a program change, which its port cannot show).
// manifest.ttl is MANIFEST_HEAD followed by the presets, one for each bank,
// whose values presets.ttl holds.
//
// The ports are numbered as lv2_ports.h says.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/instrument_params.h"
#include "plugin/instrument_session.h"
#include "plugin/lv2/lv2_ports.h"

namespace {

constexpr const char* kUri = "urn:kolvane:synth";

// A Turtle string literal.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

// A number as Turtle reads it: whole numbers as integers.
std::string number(float v) {
  char text[32];
  if (v == std::floor(v))
    std::snprintf(text, sizeof text, "%d", int(v));
  else
    std::snprintf(text, sizeof text, "%g", double(v));
  return text;
}

// "Part 3/Filter 1" -> "part_3_filter_1".
// A number with a decimal point, as preset values are written.
std::string decimal(float v) {
  char text[32];
  std::snprintf(text, sizeof text, v == std::floor(v) ? "%.1f" : "%g", double(v));
  return text;
}

std::string group_symbol(const std::string& group) {
  std::string out;
  for (char c : group) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      out += c;
    else if (c >= 'A' && c <= 'Z')
      out += char(c - 'A' + 'a');
    else if (!out.empty() && out.back() != '_')
      out += '_';
  }
  return out;
}

// "Part 3/Filter 1" -> "Part 3 · Filter 1".
std::string group_name(const std::string& group) {
  std::string out;
  for (char c : group) {
    if (c == '/')
      out += " \xC2\xB7 ";
    else
      out += c;
  }
  return out;
}

std::string group_uri(const std::string& group) { return std::string("<") + kUri + "#group_" + group_symbol(group) + ">"; }
std::string property_uri(const ParamInfo& p) { return std::string("<") + kUri + "#" + p.symbol + ">"; }

// "General MIDI" -> "general-midi".
std::string preset_uri(int bank) {
  std::string slug;
  for (const char* c = kInstrumentBankNames[bank]; *c; ++c)
    slug += *c == ' ' ? '-' : (*c >= 'A' && *c <= 'Z') ? char(*c - 'A' + 'a') : *c;
  return std::string("<") + kUri + ":preset:" + slug + ">";
}

std::vector<ParamInfo> table() {
  std::vector<ParamInfo> params(kParamCount);
  for (int i = 0; i < kParamCount; ++i) param_info(i, &params[i]);
  return params;
}

// Values the plugin reports: all but the volume, which only its port sets.
bool reported(const ParamInfo& p) { return p.address.kind != kParamVolume; }

void write_port(std::ostream& o, int port, const ParamInfo& p) {
  o << "\t\ta lv2:" << (p.read_only ? "OutputPort" : "InputPort") << " , lv2:ControlPort ;\n";
  o << "\t\tlv2:index " << port << " ;\n";
  o << "\t\tlv2:symbol " << quoted(p.symbol) << " ;\n";
  o << "\t\tlv2:name " << quoted(p.name) << " ;\n";
  o << "\t\tpg:group " << group_uri(p.group) << " ;\n";
  std::vector<std::pair<int, const char*>> words;
  if (p.has_words)
    for (int v = int(p.minimum); v <= int(p.maximum); ++v)
      if (const char* w = patch_value_word(p.address.value, v)) words.emplace_back(v, w);
  if (p.integer || !words.empty()) {
    o << "\t\tlv2:portProperty " << (p.integer ? "lv2:integer" : "");
    if (!words.empty()) o << (p.integer ? " , " : "") << "lv2:enumeration";
    o << " ;\n";
  }
  if (!p.read_only) o << "\t\tlv2:default " << number(p.default_value) << " ;\n";
  o << "\t\tlv2:minimum " << number(p.minimum) << " ;\n";
  o << "\t\tlv2:maximum " << number(p.maximum);
  for (size_t k = 0; k < words.size(); ++k) {
    o << (k == 0 ? " ;\n\t\tlv2:scalePoint " : " , ");
    o << "[ rdfs:label " << quoted(words[k].second) << " ; rdf:value " << words[k].first << " ]";
  }
  o << "\n";
}

void write_plugin(std::ostream& o, const std::vector<ParamInfo>& params) {
  o << "\n# Generated from the parameter table.\n";
  o << "@prefix pg:    <http://lv2plug.in/ns/ext/port-groups#> .\n";
  o << "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n";

  // The groups, in the table's order.
  std::map<std::string, bool> seen;
  for (const ParamInfo& p : params) {
    if (seen[p.group]) continue;
    seen[p.group] = true;
    o << "\n" << group_uri(p.group) << "\n\ta pg:Group ;\n\tlv2:symbol " << quoted(group_symbol(p.group))
      << " ;\n\tlv2:name " << quoted(group_name(p.group)) << " .\n";
  }

  // The values the plugin reports on its notify port. The read-only ones
  // (a part's instrument) are reported by their names.
  for (const ParamInfo& p : params) {
    if (!reported(p)) continue;
    o << "\n" << property_uri(p) << "\n\ta lv2:Parameter ;\n";
    o << "\trdfs:label " << quoted(std::string(p.name) + (p.read_only ? "" : " (playing)")) << " ;\n";
    if (p.read_only) {
      o << "\trdfs:range atom:String .\n";
    } else {
      o << "\trdfs:range atom:Int ;\n\tlv2:minimum " << number(p.minimum) << " ;\n\tlv2:maximum "
        << number(p.maximum) << " .\n";
    }
  }

  o << "\n<" << kUri << ">\n\tpatch:readable";
  bool first = true;
  for (const ParamInfo& p : params) {
    if (!reported(p)) continue;
    o << (first ? " " : " ,\n\t\t") << property_uri(p);
    first = false;
  }
  o << " ;\n\tlv2:port";
  Lv2Ports ports;
  lv2_ports(&ports);
  bool first_port = true;
  for (int port = 0; port < kLv2PortCount; ++port) {
    const int i = ports.param_of[port];
    if (i < 0) continue;
    o << (first_port ? " [\n" : " , [\n");
    write_port(o, port, params[i]);
    o << "\t]";
    first_port = false;
  }
  o << " .\n";
}

void write_manifest_presets(std::ostream& o) {
  o << "\n# Generated: the banks as presets.\n";
  o << "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n";
  for (int b = 0; b < kBankCount; ++b)
    o << "\n" << preset_uri(b) << "\n\ta pset:Preset ;\n\tlv2:appliesTo <" << kUri << "> ;\n\trdfs:label "
      << quoted(kInstrumentBankNames[b]) << " ;\n\trdfs:seeAlso <presets.ttl> .\n";
}

// Each preset plays a bank (the state's bank key) with every port at its
// default: the instruments' own values, as a fresh instance plays them. The
// volume is left as it is.
void write_presets(std::ostream& o, const std::vector<ParamInfo>& params) {
  o << "# The banks as presets; generated from the parameter table.\n";
  o << "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n";
  o << "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n";
  o << "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n";
  o << "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n";
  o << "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n";
  o << "@prefix xsd:   <http://www.w3.org/2001/XMLSchema#> .\n";
  o << "\n<" << kUri << "#stateVersion>\n\ta rdf:Property ;\n\trdfs:label \"state version\" ;\n"
    << "\trdfs:comment \"The format of the plugin's saved state.\" ;\n\trdfs:range xsd:int .\n";
  o << "\n<" << kUri << "#bank>\n\ta rdf:Property ;\n\trdfs:label \"bank\" ;\n"
    << "\trdfs:comment \"The bank a preset plays:";
  for (int b = 0; b < kBankCount; ++b) o << (b ? ", " : " ") << b << " " << kInstrumentBankNames[b];
  o << ".\" ;\n\trdfs:range xsd:int .\n";
  for (int b = 0; b < kBankCount; ++b) {
    o << "\n" << preset_uri(b) << "\n\ta pset:Preset ;\n\tlv2:appliesTo <" << kUri << "> ;\n\trdfs:label "
      << quoted(kInstrumentBankNames[b]) << " ;\n";
    o << "\tstate:state [\n\t\t<" << kUri << "#stateVersion> \"2\"^^xsd:int ;\n\t\t<" << kUri << "#bank> \"" << b
      << "\"^^xsd:int\n\t] ;\n\tlv2:port";
    bool first = true;
    for (const ParamInfo& p : params) {
      if (p.read_only || p.address.kind == kParamVolume) continue;
      o << (first ? " " : " , ") << "[ lv2:symbol " << quoted(p.symbol) << " ; pset:value "
        << decimal(p.default_value) << " ]";
      first = false;
    }
    o << " .\n";
  }
}

bool read(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return true;
}

bool write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  out.close();
  return bool(out);
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: kolvane-lv2-ttl PLUGIN_HEAD MANIFEST_HEAD BUNDLE_DIR\n";
    return 2;
  }
  std::string plugin_head, manifest_head;
  if (!read(argv[1], &plugin_head) || !read(argv[2], &manifest_head)) {
    std::cerr << "kolvane-lv2-ttl: cannot read " << argv[1] << " or " << argv[2] << "\n";
    return 1;
  }
  const std::vector<ParamInfo> params = table();
  std::ostringstream plugin, manifest, presets;
  plugin << plugin_head;
  write_plugin(plugin, params);
  manifest << manifest_head;
  write_manifest_presets(manifest);
  write_presets(presets, params);
  const std::string dir = argv[3];
  if (!write(dir + "/kolvane.ttl", plugin.str()) || !write(dir + "/manifest.ttl", manifest.str()) ||
      !write(dir + "/presets.ttl", presets.str())) {
    std::cerr << "kolvane-lv2-ttl: cannot write into " << dir << "\n";
    return 1;
  }
  return 0;
}
