// Reading the score.
#include "tools/song/score.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace song {

namespace {

std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

int ParseInt(const std::string& s, int line, int lo, int hi, const char* what) {
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end != 0 || v < lo || v > hi) {
    Fail(line, std::string(what) + " must be a number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                   ", not '" + s + "'");
  }
  return static_cast<int>(v);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Note text "C-4", "C#4" ... "B-7"; -1 when it is not a note.
int ParseNote(const std::string& t) {
  static const char* kNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
  if (t.size() != 3 || t[2] < '0' || t[2] > '9') return -1;
  for (int i = 0; i < 12; ++i) {
    if (t.compare(0, 2, kNames[i]) == 0) return (t[2] - '0') * 12 + i;
  }
  return -1;
}

uint8_t NoteByte(int n) { return s3m::Note(n / 12, n % 12); }

// A cell token: parts joined by ':'. A part is a note (C-4, C#4), ^^ (key
// off), x (the track's default note), @name (instrument; @ alone: none),
// vNN (volume 0..64) or an effect: letter and two hex digits (A06, SD3).
Cell ParseToken(const std::string& token, const Score& score, int defaultNote, int defaultInstrument, int line) {
  Cell c;
  if (token == ".") return c;
  size_t start = 0;
  bool noteGiven = false;
  bool instrumentGiven = false;
  while (start <= token.size()) {
    size_t end = token.find(':', start);
    if (end == std::string::npos) end = token.size();
    std::string part = token.substr(start, end - start);
    start = end + 1;
    if (part.empty()) Fail(line, "empty part in '" + token + "'");
    int n = ParseNote(part);
    if (n >= 0) {
      c.hasNote = true;
      c.note = NoteByte(n);
      noteGiven = true;
    } else if (part == "^^") {
      c.hasNote = true;
      c.note = s3m::kKeyOff;
    } else if (part == "x") {
      if (defaultNote < 0) Fail(line, "'x' in a track without note=");
      c.hasNote = true;
      c.note = NoteByte(defaultNote);
      noteGiven = true;
    } else if (part[0] == '@') {
      instrumentGiven = true;
      if (part.size() > 1) {
        auto it = score.instrumentIndex.find(part.substr(1));
        if (it == score.instrumentIndex.end()) Fail(line, "unknown instrument " + part.substr(1));
        c.hasInstrument = true;
        c.instrument = static_cast<uint8_t>(it->second);
      }
    } else if (part[0] == 'v' && part.size() > 1) {
      c.hasVolume = true;
      c.volume = static_cast<uint8_t>(ParseInt(part.substr(1), line, 0, 64, "volume"));
    } else if (part.size() == 3 && part[0] >= 'A' && part[0] <= 'Z' && HexDigit(part[1]) >= 0 &&
               HexDigit(part[2]) >= 0) {
      if (c.hasEffect) Fail(line, "two effects in '" + token + "': a cell holds one");
      c.hasEffect = true;
      c.command = s3m::Cmd(part[0]);
      c.info = static_cast<uint8_t>(HexDigit(part[1]) * 16 + HexDigit(part[2]));
    } else {
      Fail(line, "cannot read '" + part + "' in '" + token + "'");
    }
    if (end == token.size()) break;
  }
  if (noteGiven && !instrumentGiven && defaultInstrument > 0) {
    c.hasInstrument = true;
    c.instrument = static_cast<uint8_t>(defaultInstrument);
  }
  return c;
}

// Lays `top` over `base`: what `top` sets wins.
void Overlay(Cell& base, const Cell& top, int line, int row) {
  if (top.hasEffect && base.hasEffect && (top.command != base.command || top.info != base.info)) {
    Fail(line, "two effects meet in row " + std::to_string(row));
  }
  if (top.hasNote) {
    base.hasNote = true;
    base.note = top.note;
  }
  if (top.hasInstrument) {
    base.hasInstrument = true;
    base.instrument = top.instrument;
  }
  if (top.hasVolume) {
    base.hasVolume = true;
    base.volume = top.volume;
  }
  if (top.hasEffect) {
    base.hasEffect = true;
    base.command = top.command;
    base.info = top.info;
  }
}

int ChannelNumber(const Score& score, const std::string& name, int line) {
  for (size_t i = 0; i < score.channels.size(); ++i) {
    if (score.channels[i].name == name) return static_cast<int>(i);
  }
  Fail(line, "unknown channel " + name);
}

// 'x' in a pattern line stands for C-4.
constexpr int kDefaultNote = 4 * 12;

// A pattern line item: _N for N empty rows; TOKEN~N for one cell and N - 1
// empty rows; TOKEN*N for N copies of a cell; or a track:
// name[+N|-N][/vNN][/@INSTRUMENT][*R] (transposed, its notes at volume NN
// or with another instrument, repeated).
void AppendItem(const Score& score, int channel, const std::string& item, std::vector<Cell>& column, int line) {
  if (item[0] == '_') {
    int n = ParseInt(item.substr(1), line, 1, 64, "empty rows");
    column.insert(column.end(), static_cast<size_t>(n), Cell{});
    return;
  }
  size_t tilde = item.find('~');
  if (tilde != std::string::npos) {
    int n = ParseInt(item.substr(tilde + 1), line, 1, 64, "cell length");
    column.push_back(ParseToken(item.substr(0, tilde), score, kDefaultNote,
                                score.channels[static_cast<size_t>(channel)].instrument, line));
    column.insert(column.end(), static_cast<size_t>(n - 1), Cell{});
    return;
  }
  std::string name = item;
  int repeat = 1;
  size_t star = name.find('*');
  if (star != std::string::npos) {
    repeat = ParseInt(name.substr(star + 1), line, 1, 64, "repeat count");
    name = name.substr(0, star);
  }
  int volume = -1;
  int instrument = -1;
  size_t slash = name.find('/');
  if (slash != std::string::npos) {
    std::string mods = name.substr(slash + 1) + "/";
    name = name.substr(0, slash);
    for (size_t at = 0, end; (end = mods.find('/', at)) != std::string::npos; at = end + 1) {
      std::string mod = mods.substr(at, end - at);
      if (mod.size() > 1 && mod[0] == 'v') {
        volume = ParseInt(mod.substr(1), line, 0, 64, "volume");
      } else if (mod.size() > 1 && mod[0] == '@') {
        auto it = score.instrumentIndex.find(mod.substr(1));
        if (it == score.instrumentIndex.end()) Fail(line, "unknown instrument " + mod.substr(1));
        instrument = it->second;
      } else {
        Fail(line, "cannot read '/" + mod + "' in '" + item + "'");
      }
    }
  }
  int transpose = 0;
  size_t sign = name.find_first_of("+-");
  if (sign != std::string::npos && score.tracks.count(name.substr(0, sign))) {
    transpose = ParseInt(name.substr(sign + (name[sign] == '+' ? 1 : 0)), line, -48, 48, "transposition");
    name = name.substr(0, sign);
  }
  auto it = score.tracks.find(name);
  if (it == score.tracks.end()) {
    // Not a track: a single cell, repeated.
    std::string token = item.substr(0, item.find('*'));
    Cell c = ParseToken(token, score, kDefaultNote, score.channels[static_cast<size_t>(channel)].instrument, line);
    column.insert(column.end(), static_cast<size_t>(repeat), c);
    return;
  }
  for (int r = 0; r < repeat; ++r) {
    for (Cell c : it->second.rows) {
      if (c.hasNote && c.note < 0xFE && transpose != 0) {
        int n = (c.note >> 4) * 12 + (c.note & 15) + transpose;
        if (n < 0 || n > 9 * 12 + 11) Fail(line, "transposition takes a note out of range");
        c.note = NoteByte(n);
      }
      if (volume >= 0 && c.hasNote && c.note < 0xFE) {
        c.hasVolume = true;
        c.volume = static_cast<uint8_t>(volume);
      }
      if (instrument >= 0 && c.hasInstrument) c.instrument = static_cast<uint8_t>(instrument);
      column.push_back(c);
    }
  }
}

std::string Unquote(const std::string& rest, int line) {
  size_t a = rest.find('"');
  size_t b = rest.rfind('"');
  if (a == std::string::npos || b == a) Fail(line, "expected a quoted text");
  return rest.substr(a + 1, b - a - 1);
}

}  // namespace

Score ParseScore(std::istream& in) {
  Score score;
  std::string raw;
  int lineNo = 0;
  enum class Block { None, Track, Pattern } block = Block::None;
  std::string trackName;
  int trackNote = -1, trackInstrument = 0, trackVolume = -1;
  std::string pending;  // a line continued with a backslash
  int pendingLine = 0;
  while (std::getline(in, raw)) {
    ++lineNo;
    // A comment starts with a '#' that begins a word (C#4 is a note).
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '#' && (i == 0 || raw[i - 1] == ' ' || raw[i - 1] == '\t')) {
        raw.resize(i);
        break;
      }
    }
    while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\r')) raw.pop_back();
    if (!raw.empty() && raw.back() == '\\') {
      if (pending.empty()) pendingLine = lineNo;
      pending += raw.substr(0, raw.size() - 1) + " ";
      continue;
    }
    int line = lineNo;
    if (!pending.empty()) {
      raw = pending + raw;
      pending.clear();
      line = pendingLine;
    }
    std::vector<std::string> w = Split(raw);
    if (w.empty()) continue;
    const std::string& key = w[0];
    if (key == "title") {
      score.title = Unquote(raw, line);
      block = Block::None;
    } else if (key == "speed" && w.size() == 2) {
      score.speed = ParseInt(w[1], line, 1, 255, "speed");
      block = Block::None;
    } else if (key == "tempo" && w.size() == 2) {
      score.tempo = ParseInt(w[1], line, 33, 255, "tempo");
      block = Block::None;
    } else if (key == "global" && w.size() == 2) {
      score.globalVolume = ParseInt(w[1], line, 0, 64, "global volume");
      block = Block::None;
    } else if (key == "channel") {
      if (w.size() < 2) Fail(line, "channel needs a name");
      ChannelDef ch;
      ch.name = w[1];
      for (size_t i = 2; i < w.size(); ++i) {
        if (w[i].rfind("pan=", 0) == 0) {
          ch.pan = ParseInt(w[i].substr(4), line, 0, 15, "pan");
        } else if (w[i].rfind("inst=", 0) == 0) {
          auto it = score.instrumentIndex.find(w[i].substr(5));
          if (it == score.instrumentIndex.end()) Fail(line, "unknown instrument " + w[i].substr(5));
          ch.instrument = it->second;
        } else {
          Fail(line, "unknown channel setting " + w[i]);
        }
      }
      for (const auto& c : score.channels) {
        if (c.name == ch.name) Fail(line, "channel " + ch.name + " defined twice");
      }
      if (score.channels.size() >= 14) Fail(line, "at most 14 channels");
      score.channels.push_back(ch);
      block = Block::None;
    } else if (key == "control" && w.size() == 2) {
      score.controlChannel = ChannelNumber(score, w[1], line);
      block = Block::None;
    } else if (key == "instrument") {
      if (w.size() < 3) Fail(line, "instrument needs a name and a kind");
      song::InstrumentDef def;
      def.name = w[1];
      def.kind = w[2];
      def.line = line;
      for (size_t i = 3; i < w.size(); ++i) {
        size_t eq = w[i].find('=');
        if (eq == std::string::npos || eq == 0) Fail(line, "expected key=value, not " + w[i]);
        def.params[w[i].substr(0, eq)] = w[i].substr(eq + 1);
      }
      if (score.instrumentIndex.count(def.name)) Fail(line, "instrument " + def.name + " defined twice");
      if (score.instruments.size() >= 99) Fail(line, "at most 99 instruments");
      score.instruments.push_back(def);
      score.instrumentIndex[def.name] = static_cast<int>(score.instruments.size());
      block = Block::None;
    } else if (key == "track") {
      if (w.size() < 2) Fail(line, "track needs a name");
      trackName = w[1];
      if (score.tracks.count(trackName)) Fail(line, "track " + trackName + " defined twice");
      trackNote = -1;
      trackInstrument = 0;
      trackVolume = -1;
      for (size_t i = 2; i < w.size(); ++i) {
        if (w[i].rfind("inst=", 0) == 0) {
          auto it = score.instrumentIndex.find(w[i].substr(5));
          if (it == score.instrumentIndex.end()) Fail(line, "unknown instrument " + w[i].substr(5));
          trackInstrument = it->second;
        } else if (w[i].rfind("note=", 0) == 0) {
          trackNote = ParseNote(w[i].substr(5));
          if (trackNote < 0) Fail(line, "bad note " + w[i].substr(5));
        } else if (w[i].rfind("vol=", 0) == 0) {
          trackVolume = ParseInt(w[i].substr(4), line, 0, 64, "volume");
        } else {
          Fail(line, "unknown track setting " + w[i]);
        }
      }
      score.tracks[trackName].line = line;
      block = Block::Track;
    } else if (key == "pattern") {
      if (w.size() != 3) Fail(line, "pattern NAME ROWS");
      PatternDef p;
      p.name = w[1];
      p.rows = ParseInt(w[2], line, 1, 64, "pattern rows");
      p.line = line;
      if (score.patternIndex.count(p.name)) Fail(line, "pattern " + p.name + " defined twice");
      score.patternIndex[p.name] = static_cast<int>(score.patterns.size());
      score.patterns.push_back(p);
      block = Block::Pattern;
    } else if (key == "order") {
      for (size_t i = 1; i < w.size(); ++i) {
        auto it = score.patternIndex.find(w[i]);
        if (it == score.patternIndex.end()) Fail(line, "unknown pattern " + w[i]);
        score.order.push_back({it->second, line});
      }
      block = Block::None;
    } else if (block == Block::Track) {
      Track& t = score.tracks[trackName];
      for (const std::string& tok : w) {
        Cell c = ParseToken(tok, score, trackNote, trackInstrument, line);
        if (c.hasNote && c.note < 0xFE && !c.hasVolume && trackVolume >= 0) {
          c.hasVolume = true;
          c.volume = static_cast<uint8_t>(trackVolume);
        }
        t.rows.push_back(c);
      }
    } else if (block == Block::Pattern) {
      PatternDef& p = score.patterns.back();
      auto columnOf = [&](int ch) -> std::vector<Cell>& {
        auto& col = p.channels[ch];
        if (col.empty()) col.resize(64);
        return col;
      };
      if (key == "at") {
        if (w.size() != 4) Fail(line, "at ROW CHANNEL TOKEN");
        int row = ParseInt(w[1], line, 0, p.rows - 1, "row");
        int ch = ChannelNumber(score, w[2], line);
        Overlay(columnOf(ch)[static_cast<size_t>(row)],
                ParseToken(w[3], score, kDefaultNote, score.channels[static_cast<size_t>(ch)].instrument, line), line,
                row);
      } else {
        int ch = ChannelNumber(score, key, line);
        std::vector<Cell> column;
        for (size_t i = 1; i < w.size(); ++i) AppendItem(score, ch, w[i], column, line);
        auto& col = columnOf(ch);
        for (size_t r = 0; r < column.size() && r < static_cast<size_t>(p.rows); ++r) {
          Overlay(col[r], column[r], line, static_cast<int>(r));
        }
      }
    } else {
      Fail(line, "cannot read this line: " + raw);
    }
  }
  if (score.channels.empty()) Fail(lineNo, "no channels");
  if (score.order.empty()) Fail(lineNo, "no order list");
  if (score.instruments.empty()) Fail(lineNo, "no instruments");
  return score;
}

// Ends shorter patterns with a pattern break on the control channel.
void AddBreaks(Score& score) {
  for (PatternDef& p : score.patterns) {
    if (p.rows == 64) continue;
    if (score.controlChannel < 0) Fail(p.line, "pattern shorter than 64 rows needs a control channel");
    auto& col = p.channels[score.controlChannel];
    if (col.empty()) col.resize(64);
    Cell& c = col[static_cast<size_t>(p.rows - 1)];
    if (c.hasEffect && (c.command == s3m::Cmd('B') || c.command == s3m::Cmd('C'))) continue;  // already leaves
    if (c.hasEffect) Fail(p.line, "the last row's control cell is taken; the pattern break goes there");
    c.hasEffect = true;
    c.command = s3m::Cmd('C');
    c.info = 0;
  }
}

}  // namespace song
