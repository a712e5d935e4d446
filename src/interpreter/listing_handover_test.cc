// SPDX-License-Identifier: GPL-2.0-or-later
// The listings a forked command leaves reach the server it was forked from.
#include "interpreter/listing_handover.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "dospath/dos_path.h"

namespace tarnove {
namespace {

// Forks two children in turn around one ListingHandover and checks that the parent's cache can
// resolve a path from what they left. The caches run on a clock an hour ahead, so the directories
// just created look an hour old to them.
timespec AnHourAhead() {
  timespec now = ListingCache::RealClock();
  now.tv_sec += 3600;
  return now;
}

TEST(ListingHandoverTest, WhatACommandListedServesTheNext) {
  std::string pattern = std::filesystem::temp_directory_path() / "handover_test_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::string root = pattern;
  std::filesystem::create_directories(root + "/Bbs/Upload");
  std::ofstream(root + "/Bbs/Upload/Game.Zip") << "PK";
  DriveLookup drives = [root](char drive) { return drive == 'C' ? root : std::string(); };
  const std::string game = "C:\\BBS\\UPLOAD\\GAME.ZIP";

  ListingHandover handover;
  ListingCache server(AnHourAhead);
  // The first child lists the directories; the second leaves an untouched cache, and the parent
  // must still answer from what it absorbed in the first round.
  for (bool lists : {true, false}) {
    SCOPED_TRACE(lists ? "a command that lists" : "a command that lists nothing");
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ListingCache command(AnHourAhead);
      // The child leaves through _exit, so it never runs the rest of the test; a wrong path
      // becomes status 1, which the parent's check on status catches.
      if (lists && ToHostPath(game, drives, &command) != root + "/Bbs/Upload/Game.Zip") _exit(1);
      handover.Leave(command);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_EQ(status, 0);
    handover.TakeInto(&server);
    EXPECT_EQ(ToHostPath(game, drives, &server), root + "/Bbs/Upload/Game.Zip");
    EXPECT_EQ(server.listings(), 0u);  // the root, Bbs and Upload all came with the first
  }
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace tarnove
