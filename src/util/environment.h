// SPDX-License-Identifier: GPL-2.0-or-later
// The process environment, in its own order: the one way both programs
// read it, so that tests give the entries they want.
#ifndef TARNOVE_UTIL_ENVIRONMENT_H_
#define TARNOVE_UTIL_ENVIRONMENT_H_

#include <string>
#include <vector>

namespace tarnove {

class Environment {
 public:
  virtual ~Environment() = default;
  // Every entry as "NAME=value", in environment order.
  virtual const std::vector<std::string>& Entries() const = 0;
  // The value of the first entry whose name is exactly `name`; "" if none.
  std::string Get(const std::string& name) const;
  // True when an entry of that exact name exists.
  bool Has(const std::string& name) const;
};

// The environment of the process as it is when this is made.
class HostEnvironment : public Environment {
 public:
  HostEnvironment();
  const std::vector<std::string>& Entries() const override { return entries_; }

 private:
  std::vector<std::string> entries_;
};

// A fixed list of entries, for tests.
class ListEnvironment : public Environment {
 public:
  explicit ListEnvironment(std::vector<std::string> entries) : entries_(std::move(entries)) {}
  const std::vector<std::string>& Entries() const override { return entries_; }
  std::vector<std::string>& entries() { return entries_; }

 private:
  std::vector<std::string> entries_;
};

}  // namespace tarnove

#endif  // TARNOVE_UTIL_ENVIRONMENT_H_
