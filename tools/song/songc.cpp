// The song compiler: reads a text score (instrument definitions, tracks of
// rows, patterns built from tracks, the order list) and writes an S3M module
// with synthesised samples. The score format is described in README.md.
//
//   songc SCORE OUT.s3m [--timeline] [--samples DIR] [--preview OUT.wav [--seconds N]]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/s3m/s3m_writer.h"
#include "tools/song/preview.h"
#include "tools/song/synth.h"

namespace {

struct ScoreError {
  int line;
  std::string message;
};

[[noreturn]] void Fail(int line, const std::string& message) { throw ScoreError{line, message}; }

// One cell of a track or pattern; fields unset are left to other layers.
struct Cell {
  bool hasNote = false;
  uint8_t note = s3m::kNoNote;
  bool hasInstrument = false;
  uint8_t instrument = 0;  // 1-based; 0 none
  bool hasVolume = false;
  uint8_t volume = 255;
  bool hasEffect = false;
  uint8_t command = 0;
  uint8_t info = 0;
  bool Empty() const { return !hasNote && !hasInstrument && !hasVolume && !hasEffect; }
};

struct Track {
  std::vector<Cell> rows;
  int line = 0;
};

struct PatternDef {
  std::string name;
  int rows = 64;
  int line = 0;
  std::map<int, std::vector<Cell>> channels;  // channel -> 64 cells
};

struct ChannelDef {
  std::string name;
  int pan = 8;
  int instrument = 0;  // for notes written in pattern lines
};

struct Score {
  std::string title = "untitled";
  int speed = 6;
  int tempo = 125;
  int globalVolume = 64;
  std::vector<ChannelDef> channels;
  int controlChannel = -1;
  std::vector<song::InstrumentDef> instruments;
  std::map<std::string, int> instrumentIndex;  // name -> 1-based
  std::map<std::string, Track> tracks;
  std::vector<PatternDef> patterns;
  std::map<std::string, int> patternIndex;
  std::vector<std::pair<int, int>> order;  // pattern index, line
};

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
  if (top.hasNote) { base.hasNote = true; base.note = top.note; }
  if (top.hasInstrument) { base.hasInstrument = true; base.instrument = top.instrument; }
  if (top.hasVolume) { base.hasVolume = true; base.volume = top.volume; }
  if (top.hasEffect) { base.hasEffect = true; base.command = top.command; base.info = top.info; }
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
                ParseToken(w[3], score, kDefaultNote, score.channels[static_cast<size_t>(ch)].instrument, line), line, row);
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

// Plays the order list through speeds, tempos, breaks, jumps and loops and
// prints where each order starts (at 2 x tempo / 5 ticks a second).
void PrintTimeline(const Score& score) {
  int speed = score.speed, tempo = score.tempo;
  double seconds = 0;
  size_t order = 0;
  int row = 0;
  int loopRow[32] = {0}, loopCount[32] = {0};
  int rowsPlayed = 0;
  size_t lastOrder = static_cast<size_t>(-1);
  std::printf("order pattern            start    row\n");
  while (rowsPlayed < 4000) {
    const PatternDef& p = score.patterns[static_cast<size_t>(score.order[order].first)];
    if (order != lastOrder && row == 0) {
      std::printf("%5zu %-16s %7.2fs %5d\n", order, p.name.c_str(), seconds, rowsPlayed);
    }
    lastOrder = order;
    int nextOrder = -1, nextRow = -1, jumpRow = -1;
    bool breakSeen = false;
    for (const auto& [ch, col] : p.channels) {
      const Cell& c = col[static_cast<size_t>(row)];
      if (!c.hasEffect) continue;
      char cmd = static_cast<char>('A' + c.command - 1);
      if (cmd == 'A' && c.info) speed = c.info;
      if (cmd == 'T' && c.info > 32) tempo = c.info;
      if (cmd == 'B') nextOrder = c.info;
      if (cmd == 'C') {
        breakSeen = true;
        nextRow = (c.info >> 4) * 10 + (c.info & 15);
      }
      if (cmd == 'S' && (c.info >> 4) == 0xB) {
        int n = c.info & 15;
        if (n == 0) {
          loopRow[ch] = row;
        } else if (loopCount[ch] == 0) {
          loopCount[ch] = n;
          jumpRow = loopRow[ch];
        } else if (--loopCount[ch] != 0) {
          jumpRow = loopRow[ch];
        }
      }
    }
    seconds += static_cast<double>(speed) / static_cast<double>(tempo * 2 / 5);
    ++rowsPlayed;
    if (jumpRow >= 0) {
      row = jumpRow;
    } else if (nextOrder >= 0 || breakSeen) {
      size_t target = nextOrder >= 0 ? static_cast<size_t>(nextOrder) : order + 1;
      if (target <= order || target >= score.order.size()) {
        std::printf("wraps after %.2fs (%d rows)\n", seconds, rowsPlayed);
        return;
      }
      order = target;
      row = nextRow >= 0 ? std::min(nextRow, 63) : 0;
    } else if (++row > 63) {
      if (++order >= score.order.size()) {
        std::printf("wraps after %.2fs (%d rows)\n", seconds, rowsPlayed);
        return;
      }
      row = 0;
    }
  }
}

void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// Writes each instrument's sample as an 8-bit WAV file (looped ones with
// their loop played a few times), for listening to the sounds alone.
void WriteSampleFiles(const s3m::Module& m, const std::string& dir) {
  for (const s3m::Instrument& ins : m.instruments) {
    std::vector<uint8_t> pcm = ins.data;
    if (ins.loop && ins.loopEnd > ins.loopStart) {
      pcm.resize(ins.loopEnd);
      while (pcm.size() < ins.c2Rate * 2u) {
        pcm.insert(pcm.end(), ins.data.begin() + ins.loopStart, ins.data.begin() + ins.loopEnd);
      }
    }
    std::vector<uint8_t> f = {'R', 'I', 'F', 'F'};
    Put32(f, static_cast<uint32_t>(36 + pcm.size()));
    for (char c : std::string("WAVEfmt ")) f.push_back(static_cast<uint8_t>(c));
    Put32(f, 16);
    f.push_back(1); f.push_back(0); f.push_back(1); f.push_back(0);
    Put32(f, ins.c2Rate);
    Put32(f, ins.c2Rate);
    f.push_back(1); f.push_back(0); f.push_back(8); f.push_back(0);
    for (char c : std::string("data")) f.push_back(static_cast<uint8_t>(c));
    Put32(f, static_cast<uint32_t>(pcm.size()));
    f.insert(f.end(), pcm.begin(), pcm.end());
    std::ofstream out(dir + "/" + ins.name + ".wav", std::ios::binary);
    out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
  }
}

s3m::Module BuildModule(const Score& score) {
  s3m::Module m(static_cast<int>(score.channels.size()));
  m.name = score.title;
  m.initialSpeed = static_cast<uint8_t>(score.speed);
  m.initialTempo = static_cast<uint8_t>(score.tempo);
  m.globalVolume = static_cast<uint8_t>(score.globalVolume);
  m.masterVolume = 0xB0;  // stereo
  m.writePanning = true;
  for (size_t i = 0; i < score.channels.size(); ++i) {
    int pan = score.channels[i].pan;
    m.channelSettings[i] = static_cast<uint8_t>((pan < 8 ? 0 : 8) + i % 8);
    m.panning[i] = static_cast<uint8_t>(0x20 | pan);
  }
  for (const song::InstrumentDef& def : score.instruments) {
    song::Sample sample;
    std::string error;
    if (!song::Synthesise(def, &sample, &error)) Fail(def.line, error);
    if (sample.data.size() > 65535) Fail(def.line, "sample longer than 65535 bytes");
    s3m::Instrument ins;
    ins.type = 1;
    ins.name = def.name;
    ins.fileName = def.name.substr(0, 12);
    ins.data = sample.data;
    ins.loop = sample.loop;
    ins.loopStart = sample.loopStart;
    ins.loopEnd = sample.loop ? sample.loopEnd : 0;
    ins.volume = sample.volume;
    ins.c2Rate = sample.rate;
    m.instruments.push_back(ins);
  }
  for (const PatternDef& p : score.patterns) {
    s3m::Pattern sp;
    sp.rows.resize(64);
    for (int r = 0; r < p.rows; ++r) {
      for (const auto& [ch, col] : p.channels) {
        const Cell& c = col[static_cast<size_t>(r)];
        if (c.Empty()) continue;
        s3m::Cell sc;
        sc.channel = ch;
        sc.note = c.hasNote ? c.note : s3m::kNoNote;
        sc.instrument = c.hasInstrument ? c.instrument : 0;
        sc.volume = c.hasVolume ? c.volume : 255;
        sc.command = c.hasEffect ? c.command : 0;
        sc.info = c.hasEffect ? c.info : 0;
        sp.rows[static_cast<size_t>(r)].push_back(sc);
      }
    }
    m.patterns.push_back(sp);
  }
  if (score.patterns.size() > 250) Fail(score.patterns.back().line, "at most 250 patterns");
  if (score.order.size() > 250) Fail(score.order.back().second, "at most 250 orders");
  for (const auto& [index, line] : score.order) m.orders.push_back(static_cast<uint8_t>(index));
  m.orders.push_back(255);
  size_t block = m.orders.size() + 2 * m.instruments.size() + 2 * m.patterns.size() + 32;
  if (block > 1084) Fail(0, "order and pointer block of " + std::to_string(block) + " bytes is over 1084");
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: songc SCORE OUT.s3m [--timeline] [--samples DIR] [--preview OUT.wav [--seconds N]]\n%s", song::SynthesisHelp());
    return 2;
  }
  bool timeline = false;
  std::string sampleDir;
  std::string previewPath;
  double previewSeconds = 84;
  for (int i = 3; i < argc; ++i) {
    if (std::string(argv[i]) == "--timeline") {
      timeline = true;
    } else if (std::string(argv[i]) == "--samples" && i + 1 < argc) {
      sampleDir = argv[++i];
    } else if (std::string(argv[i]) == "--preview" && i + 1 < argc) {
      previewPath = argv[++i];
    } else if (std::string(argv[i]) == "--seconds" && i + 1 < argc) {
      previewSeconds = std::atof(argv[++i]);
      if (!(previewSeconds > 0 && previewSeconds <= 600)) {
        std::fprintf(stderr, "songc: --seconds takes 0 to 600\n");
        return 2;
      }
    } else {
      std::fprintf(stderr, "songc: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "songc: cannot open %s\n", argv[1]);
    return 1;
  }
  try {
    Score score = ParseScore(in);
    AddBreaks(score);
    s3m::Module module = BuildModule(score);
    std::vector<uint8_t> bytes = s3m::Write(module);
    if (timeline) PrintTimeline(score);
    if (!sampleDir.empty()) WriteSampleFiles(module, sampleDir);
    if (!previewPath.empty()) {
      song::PreviewStats stats;
      std::vector<int16_t> frames = song::RenderPreview(module, previewSeconds, &stats);
      if (!song::WriteWav(previewPath, frames)) {
        std::fprintf(stderr, "songc: cannot write %s\n", previewPath.c_str());
        return 1;
      }
      std::printf("preview: %.1f s, peak %d of 32767, %u samples clipped\n", stats.seconds, stats.peak,
                  stats.clipped);
    }
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::fprintf(stderr, "songc: cannot write %s\n", argv[2]);
      return 1;
    }
  } catch (const ScoreError& e) {
    std::fprintf(stderr, "%s:%d: %s\n", argv[1], e.line, e.message.c_str());
    return 1;
  }
  return 0;
}
