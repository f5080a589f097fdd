/*
 * Loads the plugin through a StandinHost and checks the filter table it hands over: the fixed
 * words, the name, the sixteen track declarations, the persisted block size and the three
 * callbacks. Further tests show that the table and the arrays it points to can be written, and
 * that a later call returns the same record with those writes in it. The last test checks that
 * unused words are zero; on 32-bit builds it also reads them as raw words at fixed byte offsets.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "standin/standin_host.h"

namespace vandrel {
namespace {

using standin::StandinHost;

// One expected track: its name, default and inclusive range, compared with the table's parallel
// arrays at the same index.
struct TrackDeclaration {
  const char* name;
  int32_t default_value;
  int32_t minimum;
  int32_t maximum;
};

// What the host shows before the setup message fits the ranges.
const TrackDeclaration kDeclared[kTrackCount] = {
    {" SWITCH", 1, 1, 2},          {"k frame", 0, 0, 1000},      {"   frame", 0, 0, 999},
    {"GET/SET", 0, -1, 1},         {"top", 0, 0, 1024},          {"         dt", 0, 0, 99},
    {"bottom", 0, 0, 1024},        {"         db", 0, 0, 99},   {"left", 0, 0, 1024},
    {"         dl", 0, 0, 99},     {"right", 0, 0, 1024},        {"         dr", 0, 0, 99},
    {"KARmode", 0, 0, 4},          {"DEL/ADD", 0, -1, 1},        {"width", 320, 32, 1920},
    {"height", 240, 32, 1080},
};

TEST(FilterTable, DeclaresTheFilterAndItsSixteenTracks) {
  StandinHost host(standin::DefaultPluginPath());
  const FilterTable* table = host.table();
  EXPECT_EQ(table->flags, 0x00046400u);
  EXPECT_EQ(table->fixed_word_1, 0x30000000u);
  EXPECT_EQ(table->fixed_word_2, 0x30000000u);
  EXPECT_STREQ(table->name, "Vandrelv03");
  // ASSERT stops the test here if the count differs, before the loop reads kTrackCount entries of
  // each array.
  ASSERT_EQ(table->track_count, 16);
  for (int32_t i = 0; i < kTrackCount; ++i) {
    // Tags every failure inside the loop with the track index.
    SCOPED_TRACE(i);
    EXPECT_EQ(std::string(table->track_names[i]), kDeclared[i].name);
    EXPECT_EQ(table->track_defaults[i], kDeclared[i].default_value);
    EXPECT_EQ(table->track_minimums[i], kDeclared[i].minimum);
    EXPECT_EQ(table->track_maximums[i], kDeclared[i].maximum);
  }
  EXPECT_EQ(table->persisted_block_size, 244);
  EXPECT_NE(table->frame_callback, nullptr);
  EXPECT_NE(table->track_update_callback, nullptr);
  EXPECT_NE(table->window_message_callback, nullptr);
}

// The host owns the table once it has it; the table and the arrays it points
// to are writable data, not read-only sections.
TEST(FilterTable, TableAndItsArraysAreWritable) {
  StandinHost host(standin::DefaultPluginPath());
  FilterTable* table = host.table();
  table->name[0] = 'W';
  table->track_names[0][1] = 's';
  // Points track 15's name at track 14's string, so a later lookup of track 15 reads "width".
  table->track_names[15] = table->track_names[14];
  table->track_defaults[14] = 640;
  // The edits show through a fresh call only because it returns the same record, not a copy.
  EXPECT_STREQ(host.CallGetFilterTable()->name, "Wandrelv03");
  EXPECT_STREQ(host.CallGetFilterTable()->track_names[0], " sWITCH");
  EXPECT_STREQ(host.CallGetFilterTable()->track_names[15], "width");
}

TEST(FilterTable, EveryCallReturnsTheSameRecord) {
  StandinHost host(standin::DefaultPluginPath());
  EXPECT_EQ(host.CallGetFilterTable(), host.table());
  EXPECT_EQ(host.CallGetFilterTable(), host.CallGetFilterTable());
  EXPECT_EQ(host.table()->persisted_block->count, 0) << "the block is empty at load";
}

TEST(FilterTable, WordsTheTableDoesNotUseAreZero) {
  StandinHost host(standin::DefaultPluginPath());
  const FilterTable* table = host.table();
  EXPECT_EQ(table->zero_36[0] | table->zero_36[1] | table->zero_36[2], 0);
  EXPECT_EQ(table->zero_52[0], nullptr);
  EXPECT_EQ(table->zero_52[1], nullptr);
  EXPECT_EQ(table->zero_72, 0);
  EXPECT_EQ(table->zero_84, 0);
  EXPECT_EQ(table->zero_88[0] | table->zero_88[1], 0);
  for (int32_t word : table->host_words) EXPECT_EQ(word, 0);
  // The fixed offsets hold only where pointers take 4 bytes.
  if (sizeof(void*) == 4) {
    // The editor's view: raw little-endian words at fixed offsets.
    const auto* bytes = reinterpret_cast<const uint8_t*>(table);
    for (int offset : {36, 40, 44, 52, 56, 72, 84, 88, 92}) {
      uint32_t word;
      std::memcpy(&word, bytes + offset, 4);
      EXPECT_EQ(word, 0u) << "+" << offset;
    }
    // Every word from offset 100 up to, but not including, 256.
    for (int offset = 100; offset < 256; offset += 4) {
      uint32_t word;
      std::memcpy(&word, bytes + offset, 4);
      EXPECT_EQ(word, 0u) << "+" << offset;
    }
    uint32_t size;
    // The raw word at offset 80 must be the same 244 that persisted_block_size reports.
    std::memcpy(&size, bytes + 80, 4);
    EXPECT_EQ(size, 244u);
  }
}

}  // namespace
}  // namespace vandrel
