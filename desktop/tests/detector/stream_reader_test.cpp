// The stream reader alone: line ends, fields, dispatch, decoding across chunks and the bound.
#include "detector/stream_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/logging.hpp"

namespace halvane_app::detector {
namespace {

using Strings = std::vector<std::string>;

// Feeds `chunk` and adds what comes out to `statuses`.
void feed(StreamReader& reader, std::string_view chunk, Strings& statuses) {
  // Each data value the reader gives back is stored as its own string before the next chunk is
  // fed.
  for (const auto data : reader.feed(chunk)) statuses.emplace_back(data);
}

Strings feed_all(StreamReader& reader, const Strings& chunks) {
  Strings statuses;
  for (const auto& chunk : chunks) feed(reader, chunk, statuses);
  return statuses;
}

// A fresh reader per call, bounded by kMaxEventBytes unless a test passes a small bound such as
// 16.
Strings read_chunks(const Strings& chunks, std::size_t max_bytes = kMaxEventBytes) {
  StreamReader reader(max_bytes);
  return feed_all(reader, chunks);
}

std::string joined(const Strings& chunks) {
  std::string all;
  for (const auto& chunk : chunks) all += chunk;
  return all;
}

// Single-byte chunks split every CRLF, every field prefix and every multi-byte character across
// feeds.
Strings byte_by_byte(const std::string& bytes) {
  Strings chunks;
  for (const char byte : bytes) chunks.emplace_back(1, byte);
  return chunks;
}

struct Case {
  std::string name;
  Strings chunks;
  Strings statuses;  // the data of each "status" event that comes out
};

// Each case lists chunks and the status data expected from them. The test below also feeds each
// case joined into one chunk and byte by byte, so the result must not depend on chunk borders.
const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"one event", {"event: status\ndata: {}\n\n"}, {"{}"}},
      {"no blank after the colons", {"event:status\ndata:{}\n\n"}, {"{}"}},
      {"CRLF line ends", {"event: status\r\ndata: {}\r\n\r\n"}, {"{}"}},
      {"every carriage return at a line's end goes",
       {"event: status\r\r\r\ndata: a\r\r\n\r\r\n"},
       {"a"}},
      {"a lone carriage return ends no line", {"event: status\rdata: x\n\n"}, {}},
      {"carriage returns inside a value stay", {"event: status\ndata: a\rb\n\n"}, {"a\rb"}},
      {"blanks around the event name", {"event:   status  \t\ndata: 1\n\n"}, {"1"}},
      {"Unicode white space around values",
       {"event:\xC2\xA0status\xE3\x80\x80\ndata:\xE2\x80\xA8 {} \xE2\x80\x8A\n\n"},
       {"{}"}},
      {"a zero-width space is no white space", {"event: status\xE2\x80\x8B\ndata: 1\n\n"}, {}},
      {"the field name in capitals", {"EVENT: status\ndata: 1\n\n"}, {}},
      {"a capital in the field name", {"Event: status\ndata: 1\n\n"}, {}},
      {"a blank before the colon", {"event : status\ndata: 1\n\n"}, {}},
      {"the value in other letter case", {"event: Status\ndata: 1\n\n"}, {}},
      {"data in capitals is ignored", {"event: status\nDATA: 1\ndata: 2\n\n"}, {"2"}},
      {"other events are not dispatched", {"event: ping\ndata: 1\n\n"}, {}},
      {"data without any event name", {"data: 1\n\n"}, {}},
      {"two data lines join with a line feed",
       {"event: status\ndata: {\"a\":\ndata:  1}\n\n"},
       {"{\"a\":\n1}"}},
      {"an empty first data line adds nothing", {"event: status\ndata:\ndata: x\n\n"}, {"x"}},
      {"an empty later data line adds a line feed", {"event: status\ndata: x\ndata:\n\n"}, {"x\n"}},
      {"data before the event line belongs to it", {"data: x\nevent: status\n\n"}, {"x"}},
      {"a later event line replaces the name", {"event: status\nevent: ping\ndata: x\n\n"}, {}},
      {"and the other way round", {"event: ping\nevent: status\ndata: x\n\n"}, {"x"}},
      {"a blank line clears unnamed data",
       {"data: stale\n\nevent: status\ndata: fresh\n\n"},
       {"fresh"}},
      {"a blank line clears the name", {"event: status\n\ndata: x\n\n"}, {""}},
      {"comments and double blanks dispatch nothing", {": keep-alive\n\n\n\n: x\n\n"}, {}},
      {"a comment inside an event", {"event: status\n: note\ndata: 1\n\n"}, {"1"}},
      {"a status without data has empty data", {"event: status\n\n"}, {""}},
      {"other fields and bare names are ignored",
       {"id: 7\nretry: 10\nevent: status\ndata\nevent\ndata: z\n\n"},
       {"z"}},
      {"an event the stream never ends", {"event: status\ndata: x\n"}, {}},
      {"events in order", {"event: status\ndata: 1\n\nevent: status\ndata: 2\n\n"}, {"1", "2"}},
      {"invalid bytes become U+FFFD",
       {"event: status\ndata: \xFF\xFE ok \xC3\n\n"},
       {"\xEF\xBF\xBD\xEF\xBF\xBD ok \xEF\xBF\xBD"}},
      {"a character split between chunks",
       {"event: status\ndata: caf\xC3", "", "\xA9 \xF0\x9D", "\x84", "", "\x9E\n\n"},
       {"caf\xC3\xA9 \xF0\x9D\x84\x9E"}},
      {"an unfinished character before plain ASCII",
       {"event: status\ndata: a\xE2\x82", " b\n\n"},
       {"a\xEF\xBF\xBD b"}},
      {"prefixes split between chunks",
       {"eve", "nt: sta", "tus\r", "\nda", "ta: 1\n", "\n"},
       {"1"}},
  };
  return table;
}

// Many events in one chunk, of growing and shrinking sizes, every third one of two data lines
// (which the reader has to join in memory of its own).
Case many_events() {
  // Builds 40 events and gives each expected value its own string.
  Case test{"many events", {}, {}};
  std::string chunk;
  for (int i = 0; i < 40; ++i) {
    // Sizes grow from 100 to 2000 bytes for i below 20, then shrink from (40-20)*7 = 140 down to
    // 7. The letter cycles through 'a' to 'z'.
    const std::string data(static_cast<std::size_t>(i < 20 ? (i + 1) * 100 : (40 - i) * 7),
                           static_cast<char>('a' + i % 26));
    chunk += "event: status\ndata: ";
    chunk += data;
    // For i = 0, 3, 6 and so on, the same data is sent on two lines, and the expected value is
    // both copies joined by one line feed.
    if (i % 3 == 0) {
      chunk += "\ndata: ";
      chunk += data;
      test.statuses.push_back(data);
      test.statuses.back() += '\n';
      test.statuses.back() += data;
    } else {
      test.statuses.push_back(data);
    }
    chunk += "\n\n";
  }
  // A second, small chunk checks that nothing is left over after the large one.
  test.chunks = {chunk, "event: status\ndata: last\n\n"};
  test.statuses.emplace_back("last");
  return test;
}

TEST(StreamReader, ReadsEachCaseWhateverTheChunksAre) {
  // Copies the shared table so the generated case can be appended.
  auto all = cases();
  all.push_back(many_events());
  for (const auto& test : all) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(read_chunks(test.chunks), test.statuses) << "as given";
    EXPECT_EQ(read_chunks({joined(test.chunks)}), test.statuses) << "in one chunk";
    // Byte by byte, the largest case here becomes tens of thousands of one-byte feeds.
    EXPECT_EQ(read_chunks(byte_by_byte(joined(test.chunks))), test.statuses) << "byte by byte";
  }
}

TEST(StreamReader, TrimsUnicodeWhiteSpaceOnly) {
  struct Trim {
    std::string text;
    std::string trimmed;
  };
  // Only white space at either end goes. Inner blanks stay, as does a lone multi-byte letter and
  // U+200B, which is no white space.
  const std::vector<Trim> table = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  a b  ", "a b"},
      {"\xC2\x85\xC2\xA0x\xE1\x9A\x80", "x"},
      {"\xE2\x80\x80\xE2\x80\x8A x \xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80", "x"},
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // U+200B is not white space
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xE2\x80\x8B", "\xE2\x80\x8B"},
  };
  for (const auto& test : table) {
    EXPECT_EQ(trim_unicode_whitespace(test.text), test.trimmed) << test.text;
  }
}

class StreamReaderBound : public ::testing::Test {
 protected:
  StreamReaderBound() { logging::init_logging("info", "never"); }

  std::vector<logging::Record> warnings() const {
    std::vector<logging::Record> found;
    for (const auto& record : capture_.records()) {
      if (record.level == logging::Level::warn) found.push_back(record);
    }
    return found;
  }

  logging::RecordCapture capture_;
};

const std::string kGood = "event: status\ndata: good\n\n";

TEST_F(StreamReaderBound, DropsAHundredMegabyteLineAndStaysSmall) {
  StreamReader reader;
  Strings statuses;
  // A 64 KiB piece, fed 1600 times, makes 100 MiB of one data line.
  const std::string piece(std::size_t{64} << 10, 'x');
  feed(reader, "event: status\ndata: ", statuses);
  std::size_t most = 0;
  for (int i = 0; i < 1600; ++i) {  // 100 MiB without a line end
    feed(reader, piece, statuses);
    most = std::max(most, reader.buffered_bytes());
  }
  // The buffer may pass the bound by at most the piece being fed at that moment, so memory never
  // grows with the line.
  EXPECT_LE(most, kMaxEventBytes + piece.size());
  // "xxx\n" ends the dropped line, and the blank line then ends its event. Neither event
  // dispatches; only the next one does.
  feed(reader, "xxx\n\n" + kGood, statuses);
  EXPECT_EQ(statuses, Strings{"good"});  // the event of the dropped line never comes out
  EXPECT_EQ(reader.buffered_bytes(), 0U);
  // One warning for the whole 100 MiB line, not one per chunk.
  ASSERT_EQ(warnings().size(), 1U);
  // The default bound shows in the message as 1048576 bytes.
  EXPECT_EQ(warnings()[0].message, "SSE line longer than 1048576 bytes dropped");
  EXPECT_EQ(warnings()[0].target, "halvane_app::detector");
}

TEST_F(StreamReaderBound, KeepsALineAtTheBoundAndDropsOneByteMore) {
  // Bound 16: "data: " and ten bytes make sixteen.
  EXPECT_EQ(read_chunks({"event: status\n", "data: 0123456789\n\n"}, 16), Strings{"0123456789"});
  EXPECT_TRUE(warnings().empty());
  // One more byte makes 17, so the line is dropped along with its event, and the following good
  // event still comes out.
  EXPECT_EQ(read_chunks({"event: status\n", "data: 0123456789A\n\n", kGood}, 16), Strings{"good"});
  EXPECT_EQ(warnings().size(), 1U);
}

TEST_F(StreamReaderBound, ResynchronisesAtTheNextLineEndWhereverItIs) {
  // Bound 16; each case has one line too long, then a good event.
  const std::vector<Strings> cases = {
      {"data: 0123456789012345678\n\n" + kGood},                     // ends in the same chunk
      {"data: 0123456789012345678", "yyyy\n\n" + kGood},             // in the middle of the next
      {"data: 0123456789012345678", "\n\n" + kGood},                 // at the start of the next
      {"data: 012345678901234567", "89", "yy", "\n", "\n" + kGood},  // chunks later
      {"data: 0123456789", "0123456789\n\n" + kGood},                // too long once complete
      {"da", "ta: 0123456789", "0123456789", "0123\n\n" + kGood},
  };
  // Records stay captured for the whole test, so each case must add exactly one warning to the
  // running total.
  std::size_t warned = 0;
  for (const auto& chunks : cases) {
    SCOPED_TRACE(joined(chunks));
    StreamReader reader(16);
    Strings statuses;
    for (const auto& chunk : chunks) {
      feed(reader, chunk, statuses);
      // The bound holds after every chunk, including while the reader is skipping to the end of a
      // dropped line.
      EXPECT_LE(reader.buffered_bytes(), 16U);
    }
    EXPECT_EQ(statuses, Strings{"good"});
    EXPECT_EQ(warnings().size(), ++warned);
  }
}

TEST_F(StreamReaderBound, ADroppedLineTakesItsUnfinishedCharacterWithIt) {
  // The dropped line ends in the first two bytes of a three-byte character; its line feed
  // starts the next chunk.
  StreamReader reader(16);
  Strings statuses;
  // The first chunk already passes the bound of 16. The two leftover bytes of a cut character must
  // be discarded with it, not joined to the next chunk's line feed.
  feed(reader, "data: 0123456789012345678\xE2\x82", statuses);
  feed(reader, "\n\n" + kGood, statuses);
  EXPECT_EQ(statuses, Strings{"good"});
}

TEST_F(StreamReaderBound, AFloodOfDropsIsCountedAndTheCountSaidAtTheNextWholeEvent) {
  StreamReader reader(16);
  Strings statuses;
  // Each line is at least 17 bytes, for example "data: 01234567890" for i = 0, so all 1000 are
  // dropped before any event ends.
  for (int i = 0; i < 1000; ++i)
    feed(reader, "data: 0123456789" + std::to_string(i) + "\n", statuses);
  feed(reader, "\n" + kGood, statuses);
  EXPECT_EQ(statuses, Strings{"good"});
  std::vector<std::string> messages;
  for (const auto& record : warnings()) messages.push_back(record.message);
  // The first drop is logged in full, and the other 999 are summed in one warning when the good
  // event dispatches.
  EXPECT_EQ(messages, (Strings{"SSE line longer than 16 bytes dropped",
                               "… and 999 more over-long SSE lines or events dropped"}));
  // The count was already said, so flushing logs nothing more.
  reader.flush_warnings();  // nothing left to say
  EXPECT_EQ(warnings().size(), 2U);
}

TEST_F(StreamReaderBound, DropsTheDataOfAnEventThatGrowsTooLong) {
  // Each line is within the bound; together the data is not.
  EXPECT_EQ(
      read_chunks({"event: status\ndata: 0123456789\ndata: 0123456789\ndata: 1\n\n" + kGood}, 16),
      Strings{"good"});
  ASSERT_EQ(warnings().size(), 1U);
  EXPECT_EQ(warnings()[0].message, "SSE event data longer than 16 bytes dropped");
}

}  // namespace
}  // namespace halvane_app::detector
