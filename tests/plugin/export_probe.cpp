// export_probe: what the plugin's export writes for a bank or a source file
// with some parameters set, without a host. The Ardour host test renders the
// song tool's reference from it and expects the plugin's samples exactly.
//
//   export_probe [--bank general_midi|game|starter|speech_demo | --source FILE.kvs]
//                [--set SYMBOL=VALUE ...] -o OUT.kvs
//   export_probe --name SYMBOL      prints the parameter's name as hosts show it
//
// The export's notes (what a source cannot say as played) go to stderr.
// Exit status 0 on success, 2 on a bad argument or a failure.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "plugin/instrument_params.h"
#include "plugin/instrument_session.h"

namespace {

constexpr const char* kBankSymbols[kBankCount] = {"general_midi", "game", "starter", "speech_demo"};

int fail(const std::string& text) {
  std::fprintf(stderr, "export_probe: %s\n", text.c_str());
  return 2;
}

int usage() {
  return fail("usage: export_probe [--bank general_midi|game|starter|speech_demo | --source FILE.kvs] "
              "[--set SYMBOL=VALUE ...] -o OUT.kvs, or export_probe --name SYMBOL");
}

int param_of_symbol(const std::string& symbol) {
  ParamInfo info;
  for (int i = 0; param_info(i, &info); ++i)
    if (symbol == info.symbol) return i;
  return -1;
}

void log_line(void*, int level, const char* text) {
  if (level != kLogInfo) std::fprintf(stderr, "%s\n", text);
}

} // namespace

int main(int argc, char** argv) {
  int bank = kBankGeneralMidi;
  std::string source, out;
  std::vector<std::pair<int, double>> sets;
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    if (a + 1 >= argc) return usage();
    const std::string value = argv[++a];
    if (arg == "--name") {
      const int index = param_of_symbol(value);
      if (index < 0) return fail("no parameter " + value);
      ParamInfo info;
      param_info(index, &info);
      std::printf("%s\n", info.name);
      return 0;
    } else if (arg == "--bank") {
      bank = -1;
      for (int b = 0; b < kBankCount; ++b)
        if (value == kBankSymbols[b]) bank = b;
      if (bank < 0) return fail("no bank " + value);
    } else if (arg == "--source") {
      source = value;
    } else if (arg == "--set") {
      const size_t eq = value.find('=');
      if (eq == std::string::npos) return fail("--set wants SYMBOL=VALUE, not " + value);
      const int index = param_of_symbol(value.substr(0, eq));
      if (index < 0) return fail("no parameter " + value.substr(0, eq));
      char* end = nullptr;
      const double v = std::strtod(value.c_str() + eq + 1, &end);
      if (end == value.c_str() + eq + 1 || *end) return fail("not a number: " + value);
      sets.emplace_back(index, v);
    } else if (arg == "-o") {
      out = value;
    } else {
      return usage();
    }
  }
  if (out.empty()) return usage();

  InstrumentSession s;
  s.log = log_line;
  std::string error;
  if (!session_init(&s, 48000, &error)) return fail(error);
  if (!source.empty()) {
    if (!session_load_file(&s, source, &error)) return fail(error);
  } else {
    session_load_bank(&s, bank);
  }
  session_begin_block(&s);  // take the sound, as the audio thread does
  for (const auto& [index, v] : sets) {
    instrument_set_param(s.instrument.get(), index, v);
    ParamInfo info;
    param_info(index, &info);
    const float taken = instrument_param(s.instrument.get(), index);
    if (taken != float(v)) std::fprintf(stderr, "export_probe: %s took %g for %g\n", info.symbol, taken, v);
  }

  std::vector<std::string> notes;
  const std::string text = session_export_source(&s, &notes);
  for (const std::string& n : notes) std::fprintf(stderr, "export_probe: %s\n", n.c_str());
  std::ofstream file(out, std::ios::binary);
  file << text;
  file.close();
  if (!file) return fail("cannot write " + out);
  session_collect(&s);
  session_destroy(&s);
  return 0;
}
