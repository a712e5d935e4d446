// SPDX-License-Identifier: GPL-2.0-or-later
// How a command forked by the command server hands the directory listings
// it kept back to the server, which the next command is forked from: so
// that a run lists the directories on the way to its files once, not once
// per command. Each listing is still checked against its directory before
// use, as within one process.
#ifndef TARNOVE_INTERPRETER_LISTING_HANDOVER_H_
#define TARNOVE_INTERPRETER_LISTING_HANDOVER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "dospath/listing_cache.h"

namespace tarnove {

// A mapping shared with every process forked after it is made. A command
// writes it only once it has run, and the server reads it only once the
// command has been reaped; the size is written last, so that a command cut
// short leaves nothing.
class ListingHandover {
 public:
  ListingHandover();
  ~ListingHandover();
  ListingHandover(const ListingHandover&) = delete;
  ListingHandover& operator=(const ListingHandover&) = delete;

  // In the command's process: leaves what `listings` keeps. Too much to
  // leave is left out whole, and listed afresh next time.
  void Leave(const ListingCache& listings);

  // In the server, once the command has been reaped: adds what it left to
  // `listings`.
  void TakeInto(ListingCache* listings);

 private:
  struct Area {
    std::atomic<uint64_t> size;
    char data[1];
  };
  static constexpr size_t kBytes = size_t{8} << 20;  // touched only as far as used
  static constexpr size_t kCapacity = kBytes - offsetof(Area, data);

  Area* area_ = nullptr;
};

}  // namespace tarnove

#endif  // TARNOVE_INTERPRETER_LISTING_HANDOVER_H_
