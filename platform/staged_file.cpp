/*
 * Destroying a StagedFile, or moving another into it, discards its uncommitted temporary. A
 * moved-from object has its temporary name cleared, so its own destructor does not delete the file
 * the new owner now holds.
 */
#include "platform/staged_file.h"

#include <utility>

namespace platform {

StagedFile::~StagedFile() { Discard(); }

StagedFile::StagedFile(StagedFile&& other) noexcept
    : fd_(std::move(other.fd_)), path_(std::move(other.path_)), temporary_(std::move(other.temporary_)) {
  other.temporary_.clear();
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    Discard();
    fd_ = std::move(other.fd_);
    path_ = std::move(other.path_);
    temporary_ = std::move(other.temporary_);
    other.temporary_.clear();
  }
  return *this;
}

}  // namespace platform
