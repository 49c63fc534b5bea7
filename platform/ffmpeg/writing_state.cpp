/*
 * Keeps a writer's progress behind one mutex, so that the writer and its inputs' threads see one
 * consistent state. begin() moves it to writing, then startSession() opens the gate that
 * acceptsSamples() checks. Completed is final: no later call changes it.
 */
#include "platform/ffmpeg/writing_state.h"

namespace kavlin::ffmpeg {

WriterStatus WritingState::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

std::optional<Error> WritingState::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

std::optional<MediaTime> WritingState::sessionStart() const {
    std::lock_guard lock(mutex_);
    return sessionStart_;
}

bool WritingState::acceptsSamples() const {
    std::lock_guard lock(mutex_);
    return status_ == WriterStatus::Writing && sessionStart_.has_value();
}

bool WritingState::begin() {
    std::lock_guard lock(mutex_);
    if (status_ != WriterStatus::Unknown) return false;
    status_ = WriterStatus::Writing;
    return true;
}

void WritingState::startSession(MediaTime start) {
    std::lock_guard lock(mutex_);
    if (status_ == WriterStatus::Writing && !sessionStart_) sessionStart_ = start;
}

// Unknown is let through so that a failure before begin() counts; begin() then returns false.
void WritingState::fail(Error error) {
    std::lock_guard lock(mutex_);
    if (status_ != WriterStatus::Writing && status_ != WriterStatus::Unknown) return;
    status_ = WriterStatus::Failed;
    error_ = std::move(error);
}

void WritingState::complete() {
    std::lock_guard lock(mutex_);
    if (status_ == WriterStatus::Writing) status_ = WriterStatus::Completed;
}

// A failed file can still be cancelled: the status changes, while error_ stays.
bool WritingState::cancel() {
    std::lock_guard lock(mutex_);
    if (status_ == WriterStatus::Completed) return false;
    status_ = WriterStatus::Cancelled;
    return true;
}

}  // namespace kavlin::ffmpeg
