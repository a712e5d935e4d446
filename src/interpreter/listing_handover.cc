// SPDX-License-Identifier: GPL-2.0-or-later
#include "interpreter/listing_handover.h"

#include <sys/mman.h>

#include <cstring>
#include <string>
#include <string_view>

namespace tarnove {

// Carries one command's exported listings to the server through shared memory: Leave copies the
// bytes and then publishes their size, and TakeInto absorbs them. When the mapping fails, area_
// stays null and both do nothing.
ListingHandover::ListingHandover() {
  void* memory = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (memory != MAP_FAILED) area_ = static_cast<Area*>(memory);
}

ListingHandover::~ListingHandover() {
  if (area_ != nullptr) ::munmap(area_, kBytes);
}

void ListingHandover::Leave(const ListingCache& listings) {
  if (area_ == nullptr) return;
  std::string exported = listings.Export();
  if (exported.empty() || exported.size() > kCapacity) return;
  std::memcpy(area_->data, exported.data(), exported.size());
  area_->size.store(exported.size(), std::memory_order_release);
}

void ListingHandover::TakeInto(ListingCache* listings) {
  if (area_ == nullptr) return;
  // Swapping in zero empties the area, so the next command using it cannot hand over these bytes
  // again by leaving nothing.
  uint64_t size = area_->size.exchange(0, std::memory_order_acquire);
  if (size > 0 && size <= kCapacity) listings->Absorb(std::string_view(area_->data, size));
}

}  // namespace tarnove
