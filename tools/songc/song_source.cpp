// Parser of the song source format.
#include "tools/songc/song_source.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>

#include "tools/common/tool_files.h"
#include "tools/songc/song_params.h"

namespace songc {

namespace {

// One word of a line. quoted marks text that stood between double quotes, which only the phrase
// statement requires.
struct Token {
    std::string text;
    bool quoted = false;
};

// A note placed by a pattern, relative to the pattern start; play shifts and transposes it into
// the channel's note stream.
struct PatternNote {
    uint32_t start;   // ticks from the pattern start
    uint32_t length;  // ticks; 0 for one-shot hits (no note-off)
    uint8_t note;
    uint8_t velocity;
};

// step and gate are in ticks, and velocity serves steps without ':VEL'. steps counts every step
// token placed so far, so the pattern lasts steps * step ticks.
struct Pattern {
    uint32_t step = 32;
    uint32_t gate = 32;
    uint8_t velocity = 100;
    bool oneshot = false;
    uint32_t steps = 0;
    std::vector<PatternNote> notes;
};

// Which block is open. Any value other than None sends every line to that block's handler until
// 'end'.
enum class Block { None, Globals, Instrument, Pattern };

// State carries across all sources given to it: instruments, names, patterns, the selected
// channel, origin and bar pass from one file to the next, while line numbers restart. parse is
// called once per source and finish once at the end.
class Parser {
public:
    // Globals start from their defaults, so a song without a globals block still has every byte
    // set.
    explicit Parser(Song* song) : song_(song) {
        song_->globals.assign(kGlobalBytes, 0);
        for (int i = 0; i < kGlobalBytes; ++i) song_->globals[i] = global_param_default(i);
    }

    bool parse(const SourceText& src) {
        path_ = src.path;
        paths_ += (paths_.empty() ? "" : " ") + src.path;
        // An editor's UTF-8 byte-order mark is not part of the first line.
        const bool bom = src.text.compare(0, 3, "\xEF\xBB\xBF") == 0;
        std::istringstream in(bom ? src.text.substr(3) : src.text);
        std::string line;
        // Numbering restarts for each source. A block cannot run across files, because an open
        // block fails at the end of the source that opened it.
        line_ = 0;
        while (std::getline(in, line)) {
            ++line_;
            std::vector<Token> tokens;
            if (!tokenize(line, &tokens)) return false;
            if (tokens.empty()) continue;
            if (!statement(tokens)) return false;
        }
        // The error points at the line that opened the block, such as an instrument header, not at
        // the end of the file.
        if (block_ != Block::None) {
            line_ = block_line_;
            return fail("block opened here has no 'end'");
        }
        return true;
    }

    bool finish() {
        if (defined_.empty()) {
            error = (paths_.empty() ? std::string("(no sources)") : paths_) +
                    ": no instrument is defined; a song needs at least instrument 0";
            return false;
        }
        // Programs must run from 0 without gaps. The last entry of defined_ is always set, because
        // the array only grows when that program is defined, so the search for a defined entry
        // above a gap always stops.
        for (size_t k = 0; k < defined_.size(); ++k)
            if (!defined_[k]) {
                // Named where the first instrument above the gap is defined.
                size_t above = k + 1;
                while (!defined_[above]) ++above;
                path_ = defined_at_[above].first;
                line_ = defined_at_[above].second;
                return fail("instrument " + std::to_string(above) + " is defined but instrument " +
                            std::to_string(k) +
                            " is missing: programs must be numbered 0, 1, 2, ... without gaps");
            }
        // Each program becomes its 88 record bytes, then polyphony, then the route count, then
        // three bytes per route (source, amount + 64, destination). The count fits a byte because
        // routes are capped at 255.
        song_->programs.clear();
        for (size_t k = 0; k < records_.size(); ++k) {
            std::vector<uint8_t> r = records_[k];
            r.push_back(polyphony_[k]);
            r.push_back(uint8_t(routes_[k].size() / 3));
            r.insert(r.end(), routes_[k].begin(), routes_[k].end());
            song_->programs.push_back(r);
        }
        for (int c = 0; c < kChannels; ++c) {
            for (int k = 0; k < kStreams; ++k) {
                auto& s = song_->streams[c][k];
                // At one tick note-offs go first, so that a note ending where
                // the same note starts again does not cut the new one.
                std::stable_sort(s.begin(), s.end(), [k](const StreamEvent& x, const StreamEvent& y) {
                    if (x.tick != y.tick) return x.tick < y.tick;
                    // The sort is stable, so events at one tick otherwise keep their source order.
                    // For example, an off of c4 at tick 64 goes before an on of c4 at tick 64 even
                    // if the on was written first.
                    return k == kStreamNote && x.b == 0 && y.b != 0;
                });
            }
        }
        return true;
    }

    std::string error;

private:
    // Prefixes the path and line of the statement being read and returns false, so callers can
    // write return fail(...).
    bool fail(const std::string& what) {
        error = path_ + ":" + std::to_string(line_) + ": " + what;
        return false;
    }

    // '#' ends the line only where a token would start, so the sharp in c#4 stays part of the
    // word. A quoted string cannot contain a quote and may be empty.
    bool tokenize(const std::string& line, std::vector<Token>* out) {
        size_t i = 0;
        while (i < line.size()) {
            char ch = line[i];
            if (ch == '#') break;
            if (std::isspace(static_cast<unsigned char>(ch))) {
                ++i;
                continue;
            }
            if (ch == '"') {
                size_t end = line.find('"', i + 1);
                if (end == std::string::npos) return fail("string without a closing quote");
                out->push_back({line.substr(i + 1, end - i - 1), true});
                i = end + 1;
                continue;
            }
            size_t start = i;
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
            out->push_back({line.substr(start, i - start), false});
        }
        return true;
    }

    // Unsigned integer expression: terms joined by + and -, factors by *.
    bool number(const std::string& text, long long* value, const char* what) {
        // For "3*4+2", term becomes 3 then 12, '+' adds 12 to total and resets term, and 2 is
        // added at the end, giving 14. A sign may stand only before the first term; a result below
        // 0, as from "1-2", is left for ranged to reject.
        long long total = 0;
        long long term = 1;
        int sign = 1;
        size_t i = 0;
        bool expect_number = true;
        if (text.empty()) return fail(std::string("missing ") + what);
        if (text[0] == '-' || text[0] == '+') {
            sign = text[0] == '-' ? -1 : 1;
            ++i;
        }
        while (true) {
            if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
                return fail(std::string("'") + text + "' is not a number (" + what + ")");
            long long v = 0;
            while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
                v = v * 10 + (text[i] - '0');
                if (v > 0xFFFFFFFFLL) return fail(std::string("'") + text + "' is too large (" + what + ")");
                ++i;
            }
            term *= v;
            if (term > 0xFFFFFFFFLL) return fail(std::string("'") + text + "' is too large (" + what + ")");
            expect_number = false;
            if (i == text.size()) break;
            char op = text[i++];
            if (op == '*') {
                expect_number = true;
                continue;
            }
            if (op == '+' || op == '-') {
                total += sign * term;
                sign = op == '-' ? -1 : 1;
                term = 1;
                expect_number = true;
                continue;
            }
            return fail(std::string("'") + text + "' is not a number (" + what + ")");
        }
        (void)expect_number;
        total += sign * term;
        *value = total;
        return true;
    }

    // Parses, then range-checks; the error quotes the text as written, so an expression is shown
    // unevaluated.
    bool ranged(const std::string& text, long long lo, long long hi, long long* value,
                const char* what) {
        if (!number(text, value, what)) return false;
        if (*value < lo || *value > hi)
            return fail(std::string(what) + " " + text + " is outside " + std::to_string(lo) +
                        ".." + std::to_string(hi));
        return true;
    }

    bool byte(const std::string& text, uint8_t* out, const char* what) {
        long long v;
        if (!ranged(text, 0, 127, &v, what)) return false;
        *out = uint8_t(v);
        return true;
    }

    bool tick(const std::string& text, uint32_t* out) {
        long long v;
        if (!ranged(text, 0, 0xFFFFFFFFLL, &v, "tick")) return false;
        *out = uint32_t(v);
        return true;
    }

    // Note name: c4 is 60; sharps with '#', flats with 'b'; or a plain number.
    bool note(const std::string& text, uint8_t* out) {
        // A leading digit means a plain note number 0..127, which may also be an expression.
        if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0])))
            return byte(text, out, "note");
        // These are semitone offsets of a..g from c. c4 is 12*(4+1)+0 = 60, a4 is 69 and eb3 is
        // 12*4+3 = 51. Only lowercase letters and octaves -1..9 are read; cb-1 (-1) and g#9 (128)
        // fail the range check.
        static const int base[7] = {9, 11, 0, 2, 4, 5, 7}; // a..g
        if (text.empty() || text[0] < 'a' || text[0] > 'g') return fail("'" + text + "' is not a note");
        int n = base[text[0] - 'a'];
        size_t i = 1;
        if (i < text.size() && (text[i] == '#' || text[i] == 'b')) {
            n += text[i] == '#' ? 1 : -1;
            ++i;
        }
        std::string oct = text.substr(i);
        if (oct.empty()) return fail("note '" + text + "' has no octave");
        int octave;
        if (oct == "-1")
            octave = -1;
        else if (oct.size() == 1 && std::isdigit(static_cast<unsigned char>(oct[0])))
            octave = oct[0] - '0';
        else
            return fail("note '" + text + "' has a bad octave");
        int value = 12 * (octave + 1) + n;
        if (value < 0 || value > 127) return fail("note '" + text + "' is outside 0..127");
        *out = uint8_t(value);
        return true;
    }

    // The count includes the keyword, and the usage text is shown on a mismatch.
    bool expect(const std::vector<Token>& t, size_t n, const char* usage) {
        if (t.size() != n) return fail(std::string("expected: ") + usage);
        return true;
    }

    bool need_channel() {
        if (channel_ < 0) return fail("no channel selected (write 'channel N' first)");
        return true;
    }

    // Appends without ordering, and finish sorts each stream by tick. Callers check need_channel
    // first, since channel_ starts at -1.
    void add(int stream, uint32_t at, uint8_t a, uint8_t b) {
        song_->streams[channel_][stream].push_back({at, a, b});
    }

    bool statement(const std::vector<Token>& t) {
        const std::string& w = t[0].text;
        // Inside a block every line, keywords included, goes to that block's handler, so top-level
        // statements cannot appear before its 'end'.
        if (block_ == Block::Globals) return globals_line(t);
        if (block_ == Block::Instrument) return instrument_line(t);
        if (block_ == Block::Pattern) return pattern_line(t);

        if (w == "division") {
            long long v;
            if (!expect(t, 2, "division TICKS") || !ranged(t[1].text, 1, 429496, &v, "division"))
                return false;
            song_->division = uint32_t(v);
            return true;
        }
        if (w == "tempo") {
            if (!expect(t, 6, "tempo TICK USEC_PER_QUARTER NUMERATOR DENOMINATOR THIRD")) return false;
            TempoEntry e;
            long long v;
            if (!tick(t[1].text, &e.tick)) return false;
            if (!ranged(t[2].text, 1, 0xFFFFFFFFLL, &v, "tempo")) return false;
            e.usec_per_quarter = uint32_t(v);
            if (!ranged(t[3].text, 0, 255, &v, "numerator")) return false;
            e.numerator = uint8_t(v);
            if (!ranged(t[4].text, 0, 255, &v, "denominator")) return false;
            e.denominator = uint8_t(v);
            if (!ranged(t[5].text, 0, 255, &v, "third byte")) return false;
            e.third = uint8_t(v);
            // Equal ticks are accepted; only a tick earlier than the previous entry is refused.
            if (!song_->tempo.empty() && song_->tempo.back().tick > e.tick)
                return fail("tempo entries must be in time order");
            song_->tempo.push_back(e);
            return true;
        }
        if (w == "origin" || w == "bar") {
            long long v;
            if (!expect(t, 2, w == "origin" ? "origin TICK" : "bar TICKS") ||
                !ranged(t[1].text, w == "bar" ? 1 : 0, 0xFFFFFF, &v, w.c_str()))
                return false;
            (w == "origin" ? origin_ : bar_) = uint32_t(v);
            return true;
        }
        if (w == "phrase") {
            // The text must be quoted, which lets it hold spaces and '#'.
            if (t.size() != 2 || !t[1].quoted) return fail("expected: phrase \"TEXT\"");
            if (song_->phrases.size() >= 256) return fail("more than 256 phrases");
            song_->phrases.push_back(t[1].text);
            return true;
        }
        if (w == "globals") {
            if (!expect(t, 1, "globals")) return false;
            open_block(Block::Globals);
            return true;
        }
        if (w == "instrument") {
            long long v;
            // instrument PROGRAM [NAME] [like EARLIER]: EARLIER (a program or
            // a name defined before) gives the starting values and routes.
            const bool like = t.size() >= 3 && t[t.size() - 2].text == "like";
            const size_t plain = like ? t.size() - 2 : t.size();
            if (plain < 2 || plain > 3) return fail("expected: instrument PROGRAM [NAME] [like EARLIER]");
            if (!ranged(t[1].text, 0, 127, &v, "program")) return false;
            program_ = int(v);
            // The per-program arrays grow together. Programs skipped over stay undefined until
            // their own header, and finish rejects any that are still missing.
            if (size_t(program_) >= records_.size()) {
                records_.resize(program_ + 1);
                routes_.resize(program_ + 1);
                polyphony_.resize(program_ + 1, 1);
                defined_.resize(program_ + 1, false);
                defined_at_.resize(program_ + 1);
            }
            if (defined_[program_]) return fail("instrument " + t[1].text + " is defined twice");
            defined_[program_] = true;
            defined_at_[program_] = {path_, line_};
            // Each definition starts from the defaults with polyphony 1. Since a program can be
            // defined only once, its route list is still empty here.
            records_[program_].resize(kRecordParams);
            for (int i = 0; i < kRecordParams; ++i) records_[program_][i] = record_param_default(i);
            polyphony_[program_] = 1;
            inherited_routes_.resize(records_.size(), 0);
            inherited_routes_[program_] = 0;
            if (like) {
                const std::string& base = t.back().text;
                int from = -1;
                // A name is tried before a number. A name given again by a later instrument now
                // means that later program.
                if (names_.count(base)) {
                    from = names_[base];
                } else if (!base.empty() && std::isdigit(static_cast<unsigned char>(base[0]))) {
                    long long b;
                    if (!ranged(base, 0, 127, &b, "program")) return false;
                    if (size_t(b) < defined_.size()) from = int(b);
                }
                if (from < 0 || from == program_ || !defined_[from])
                    return fail("'like " + base + "' names no instrument defined before");
                records_[program_] = records_[from];
                polyphony_[program_] = polyphony_[from];
                routes_[program_] = routes_[from];
                // Records how many leading routes came from the base, so route lines can replace
                // or remove only those.
                inherited_routes_[program_] = routes_[from].size() / 3;
            }
            // The name is bound after 'like' is resolved, so a header may reuse the base's name
            // and still copy the earlier instrument.
            if (plain == 3) names_[t[2].text] = program_;
            open_block(Block::Instrument);
            return true;
        }
        if (w == "pattern") return pattern_header(t);
        if (w == "channel") {
            long long v;
            if (!expect(t, 2, "channel N") || !ranged(t[1].text, 0, 15, &v, "channel")) return false;
            channel_ = int(v);
            return true;
        }
        if (w == "program") {
            uint8_t p;
            uint32_t at;
            if (!need_channel() || !expect(t, 4, "program P at TICK") || !at_word(t[2]) ||
                !byte(t[1].text, &p, "program") || !tick(t[3].text, &at))
                return false;
            add(kStreamProgram, at, p, 0);
            return true;
        }
        if (w == "bend") {
            uint8_t lo, hi;
            uint32_t at;
            if (!need_channel() || !expect(t, 5, "bend LOW HIGH at TICK") || !at_word(t[3]) ||
                !byte(t[1].text, &lo, "low byte") || !byte(t[2].text, &hi, "high byte") ||
                !tick(t[4].text, &at))
                return false;
            add(kStreamBend, at, lo, hi);
            return true;
        }
        if (w == "control") {
            long long n;
            uint8_t v;
            uint32_t at;
            if (!need_channel() || !expect(t, 5, "control NUMBER VALUE at TICK") || !at_word(t[3]) ||
                !ranged(t[1].text, 1, 7, &n, "controller") || !byte(t[2].text, &v, "value") ||
                !tick(t[4].text, &at))
                return false;
            // Controllers 1..7 map to kStreamController1 plus n - 1, so control 3 goes to
            // kStreamController1 + 2.
            add(kStreamController1 + int(n) - 1, at, v, 0);
            return true;
        }
        if (w == "note" || w == "hit") {
            // note TICK NOTE VELOCITY LENGTH / hit TICK NOTE VELOCITY
            bool hit = w == "hit";
            uint32_t at, len = 0;
            uint8_t n, vel;
            if (!need_channel() ||
                !expect(t, hit ? 4 : 5, hit ? "hit TICK NOTE VELOCITY" : "note TICK NOTE VELOCITY LENGTH") ||
                !tick(t[1].text, &at) || !note(t[2].text, &n) || !byte(t[3].text, &vel, "velocity"))
                return false;
            // In the note stream b == 0 marks a note-off, so a velocity of 0 would read as one.
            if (vel == 0) return fail("velocity 0 would end a note; use 'off'");
            if (!hit) {
                long long v;
                if (!ranged(t[4].text, 1, 0xFFFFFF, &v, "length")) return false;
                len = uint32_t(v);
            }
            add(kStreamNote, at, n, vel);
            // A hit adds no note-off. A note adds one at TICK + LENGTH, so 'note 0 c4 100 96'
            // gives an on at 0 and an off at 96.
            if (!hit) add(kStreamNote, at + len, n, 0);
            return true;
        }
        if (w == "off") {
            uint32_t at;
            uint8_t n;
            if (!need_channel() || !expect(t, 3, "off TICK NOTE") || !tick(t[1].text, &at) ||
                !note(t[2].text, &n))
                return false;
            add(kStreamNote, at, n, 0);
            return true;
        }
        if (w == "play") return play(t);
        if (w == "end") return fail("'end' without an open block");
        return fail("unknown statement '" + w + "'");
    }

    bool at_word(const Token& t) {
        if (t.text != "at") return fail("expected 'at' before the tick, found '" + t.text + "'");
        return true;
    }

    void open_block(Block b) {
        block_ = b;
        block_line_ = line_;
    }

    bool globals_line(const std::vector<Token>& t) {
        // The comma expression closes the block and yields true only when 'end' stands alone.
        if (t[0].text == "end") return expect(t, 1, "end") && (block_ = Block::None, true);
        if (!expect(t, 2, "NAME VALUE")) return false;
        int i = global_param_index(t[0].text);
        if (i < 0) return fail("unknown global parameter '" + t[0].text + "'");
        // byte writes into the global block only after the value passes 0..127.
        return byte(t[1].text, &song_->globals[i], t[0].text.c_str());
    }

    bool instrument_line(const std::vector<Token>& t) {
        const std::string& w = t[0].text;
        if (w == "end") return expect(t, 1, "end") && (block_ = Block::None, true);
        if (w == "polyphony") {
            long long v;
            if (!expect(t, 2, "polyphony N") || !ranged(t[1].text, 1, 64, &v, "polyphony")) return false;
            polyphony_[program_] = uint8_t(v);
            return true;
        }
        if (w == "route") {
            // route SOURCE AMOUNT DESTINATION; amount -64..+63 (stored + 64)
            if (!expect(t, 4, "route SOURCE AMOUNT DESTINATION")) return false;
            int src = route_source(t[1].text);
            if (src < 0) return fail("unknown route source '" + t[1].text + "'");
            long long amount;
            // Stored with an offset of 64: -64 becomes 0, 0 becomes 64 and 63 becomes 127.
            if (!ranged(t[2].text, -64, 63, &amount, "route amount")) return false;
            int dest = record_param_index(t[3].text);
            if (dest < 0) return fail("unknown route destination '" + t[3].text + "'");
            auto& r = routes_[program_];
            // A route with the source and destination of an inherited one
            // replaces it (amount 0 removes it).
            for (size_t k = 0; k < inherited_routes_[program_]; ++k)
                if (r[3 * k] == src && r[3 * k + 2] == dest) {
                    // Erasing shifts later routes down and shrinks the inherited count. Routes
                    // written in this block are appended after the inherited ones and never
                    // merged, so a repeated pair adds a second route.
                    if (amount == 0) {
                        r.erase(r.begin() + long(3 * k), r.begin() + long(3 * k + 3));
                        --inherited_routes_[program_];
                    } else {
                        r[3 * k + 1] = uint8_t(amount + 64);
                    }
                    return true;
                }
            if (r.size() / 3 >= 255) return fail("more than 255 routes");
            r.push_back(uint8_t(src));
            r.push_back(uint8_t(amount + 64));
            r.push_back(uint8_t(dest));
            return true;
        }
        if (!expect(t, 2, "NAME VALUE")) return false;
        int i = record_param_index(w);
        if (i < 0) return fail("unknown instrument parameter '" + w + "'");
        // A word from the parameter's table wins, so 'osc1_mode saw' stores 1. Numbers are still
        // accepted for symbolic parameters, so 'osc1_mode 1' stores the same.
        int sym = record_symbol(i, t[1].text);
        if (sym >= 0) {
            records_[program_][i] = uint8_t(sym);
            return true;
        }
        // A leading letter that matched no word is refused here instead of reaching byte, which
        // would report it only as not a number.
        if (!t[1].text.empty() && std::isalpha(static_cast<unsigned char>(t[1].text[0])))
            return fail("'" + t[1].text + "' is not a value of " + w);
        return byte(t[1].text, &records_[program_][i], w.c_str());
    }

    bool pattern_header(const std::vector<Token>& t) {
        // pattern NAME [step TICKS] [gate TICKS] [vel V] [oneshot]
        if (t.size() < 2) return fail("expected: pattern NAME [step T] [gate T] [vel V] [oneshot]");
        if (patterns_.count(t[1].text)) return fail("pattern '" + t[1].text + "' is defined twice");
        // Limiting names to letters, digits and '_' keeps them apart from the '*', '+' and '-'
        // that play reads after a name.
        for (char ch : t[1].text)
            if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_')
                return fail("pattern name '" + t[1].text + "' may hold only letters, digits and '_'");
        Pattern p;
        bool gate_set = false;
        // Options may come in any order and may repeat, the last one winning. 'pattern bass step
        // 16 vel 90' gives step 16, gate 16 and velocity 90.
        for (size_t i = 2; i < t.size(); ++i) {
            const std::string& k = t[i].text;
            long long v;
            if (k == "oneshot") {
                p.oneshot = true;
                continue;
            }
            if (i + 1 >= t.size()) return fail("'" + k + "' needs a value");
            if (k == "step") {
                if (!ranged(t[++i].text, 1, 0xFFFF, &v, "step")) return false;
                p.step = uint32_t(v);
            } else if (k == "gate") {
                if (!ranged(t[++i].text, 1, 0xFFFF, &v, "gate")) return false;
                p.gate = uint32_t(v);
                gate_set = true;
            } else if (k == "vel") {
                if (!ranged(t[++i].text, 1, 127, &v, "velocity")) return false;
                p.velocity = uint8_t(v);
            } else {
                return fail("unknown pattern option '" + k + "'");
            }
        }
        // Without an explicit gate each note lasts exactly one step, whatever order step and gate
        // were given in.
        if (!gate_set) p.gate = p.step;
        pattern_name_ = t[1].text;
        patterns_[pattern_name_] = p;
        last_step_notes_ = 0; // '-' cannot reach into another pattern
        open_block(Block::Pattern);
        return true;
    }

    // One step per token: NOTE[,NOTE...][:VEL] starts notes, '-' holds the
    // notes of the previous step one step longer, '.' is a rest.
    bool pattern_line(const std::vector<Token>& t) {
        // The reference stays valid because no pattern is added while this block is open.
        Pattern& p = patterns_[pattern_name_];
        if (t[0].text == "end") {
            if (!expect(t, 1, "end")) return false;
            if (p.steps == 0) return fail("pattern '" + pattern_name_ + "' has no steps");
            block_ = Block::None;
            return true;
        }
        for (const Token& tok : t) {
            const std::string& s = tok.text;
            // Steps continue across lines, so a pattern may span several lines and '-' may hold
            // notes from the line before.
            uint32_t start = p.steps * p.step;
            if (s == ".") {
                last_step_notes_ = 0;
            } else if (s == "-") {
                if (last_step_notes_ == 0) return fail("'-' does not follow a note");
                if (p.oneshot) return fail("'-' in a one-shot pattern");
                // Only the notes of the last sounding step grow, by a whole step each time, so
                // several '-' chain. With step 32 and gate 16, 'c4 - -' gives c4 a length of 80
                // over three steps.
                for (size_t k = p.notes.size() - last_step_notes_; k < p.notes.size(); ++k)
                    p.notes[k].length += p.step;
            } else if (s == "|") {
                continue; // bar line, for the eye
            } else {
                std::string body = s;
                uint8_t vel = p.velocity;
                size_t colon = s.find(':');
                if (colon != std::string::npos) {
                    body = s.substr(0, colon);
                    long long v;
                    if (!ranged(s.substr(colon + 1), 1, 127, &v, "velocity")) return false;
                    vel = uint8_t(v);
                }
                last_step_notes_ = 0;
                size_t pos = 0;
                // 'c4,e4:90' places c4 and e4 at the same start with velocity 90. An empty piece,
                // as in 'c4,' or ':90', reaches note as an empty string and fails.
                while (pos <= body.size()) {
                    size_t comma = body.find(',', pos);
                    if (comma == std::string::npos) comma = body.size();
                    uint8_t n;
                    if (!note(body.substr(pos, comma - pos), &n)) return false;
                    // One-shot notes get length 0, so play emits no note-off for them.
                    p.notes.push_back({start, p.oneshot ? 0 : p.gate, n, vel});
                    ++last_step_notes_;
                    pos = comma + 1;
                }
            }
            // Every token except '|' advances one step, rests and holds included.
            ++p.steps;
        }
        return true;
    }

    // play BAR ITEM...: items follow one another from bar BAR (counted from
    // the origin); ITEM is NAME, NAME+SEMITONES or NAME-SEMITONES, optionally
    // followed by *COUNT; '~' is one bar of rest.
    bool play(const std::vector<Token>& t) {
        if (!need_channel()) return false;
        if (t.size() < 3) return fail("expected: play BAR ITEM...");
        long long bar;
        if (!ranged(t[1].text, 0, 0xFFFF, &bar, "bar")) return false;
        // With origin 0 and bar 512, 'play 2' starts at tick 1024. at is 64-bit and is
        // range-checked only when a note's off tick is computed.
        uint64_t at = origin_ + uint64_t(bar) * bar_;
        for (size_t i = 2; i < t.size(); ++i) {
            std::string item = t[i].text;
            if (item == "|") continue;
            if (item == "~") {
                at += bar_;
                continue;
            }
            long long repeat = 1;
            size_t x = item.find('*');
            if (x != std::string::npos) {
                // The repeat count is split off first, then the transposition, so 'bass+12*2'
                // means pattern bass up 12 semitones, played twice.
                if (!ranged(item.substr(x + 1), 1, 1024, &repeat, "repeat count")) return false;
                item = item.substr(0, x);
            }
            int transpose = 0;
            size_t sign = item.find_first_of("+-");
            if (sign != std::string::npos) {
                long long v;
                if (!ranged(item.substr(sign + 1), 0, 127, &v, "transposition")) return false;
                transpose = item[sign] == '-' ? -int(v) : int(v);
                item = item.substr(0, sign);
            }
            auto it = patterns_.find(item);
            if (it == patterns_.end()) return fail("unknown pattern '" + item + "'");
            const Pattern& p = it->second;
            for (long long r = 0; r < repeat; ++r) {
                for (const PatternNote& n : p.notes) {
                    int pitch = n.note + transpose;
                    if (pitch < 0 || pitch > 127)
                        return fail("pattern '" + item + "' transposed leaves the note range");
                    uint64_t on = at + n.start;
                    uint64_t off = on + n.length;
                    if (off > 0xFFFFFFFFull) return fail("notes beyond tick 4294967295");
                    add(kStreamNote, uint32_t(on), uint8_t(pitch), n.velocity);
                    if (n.length) add(kStreamNote, uint32_t(off), uint8_t(pitch), 0);
                }
                // A repetition advances by the pattern's own length, steps * step, not by bar_.
                // Twelve steps of 32 ticks move on by 384, while '~' always moves by one bar.
                at += uint64_t(p.steps) * p.step;
            }
        }
        return true;
    }

    Song* song_;
    std::string path_;
    int line_ = 0;
    Block block_ = Block::None;
    int block_line_ = 0;
    // The program whose block is open; instrument lines write to its entries.
    int program_ = 0;
    // Stays -1 until a channel statement; statements that add events refuse to run before then.
    int channel_ = -1;
    uint32_t origin_ = 0;
    // Ticks per bar for play and '~', set by 'bar'; origin_ is the tick of bar 0.
    uint32_t bar_ = 512;
    std::vector<std::vector<uint8_t>> records_;
    std::vector<std::vector<uint8_t>> routes_;
    std::vector<uint8_t> polyphony_;
    std::vector<size_t> inherited_routes_;   // leading routes copied by 'like'
    std::map<std::string, int> names_;       // instrument names to programs
    std::vector<bool> defined_;
    std::vector<std::pair<std::string, int>> defined_at_; // file and line of each
    std::string paths_; // every source, for errors that belong to none
    std::map<std::string, Pattern> patterns_;
    std::string pattern_name_;
    // How many notes the latest sounding step placed. It is 0 after a rest or a new pattern
    // header, which makes a following '-' an error.
    size_t last_step_notes_ = 0;
};

} // namespace

// Resets the song, runs every source through one parser in order, then checks and assembles once.
// On failure, error holds the first problem with its path and line, and song may hold what was
// parsed so far.
bool song_parse_sources(const std::vector<SourceText>& sources, Song* song, std::string* error) {
    *song = Song{};
    Parser parser(song);
    for (const SourceText& s : sources)
        if (!parser.parse(s)) {
            *error = parser.error;
            return false;
        }
    if (!parser.finish()) {
        *error = parser.error;
        return false;
    }
    return true;
}

bool song_load_sources(const std::vector<std::string>& paths, Song* song, std::string* error) {
    std::vector<SourceText> sources;
    for (const std::string& path : paths) {
        std::string text;
        // All files are read before any is parsed, so an unreadable file stops the load with
        // nothing parsed.
        if (!toolfiles::read_input(path, &text, error)) return false;
        sources.push_back({path, std::move(text)});
    }
    return song_parse_sources(sources, song, error);
}

} // namespace songc
