#pragma once

// The concurrency kit every service is built from: AsyncStream (results out), OwnedTask (work
// an object starts and owns), TaskPool (detached work), CancellationError and stop tokens
// (stopping a wait) and Deadline (monotonic instants).
//
// How an actor uses its mutex. A long-running service is a class with one private std::mutex;
// between two waits one call runs at a time, and at every wait other calls may run:
//   1. Every operation locks the mutex to read or change state, and only for that.
//   2. It unlocks before anything that can wait: an engine call, a child-process request, HTTP,
//      a sleep, reading a stream, another actor's operation, a callback into caller code.
//      Yielding to an AsyncStream never waits and may stay under the lock.
//   3. After the wait it locks again and re-checks what may have changed meanwhile, usually
//      through a session counter or generation number taken before the wait.
//   4. It never holds two actors' locks at once.
//
//   std::string Merger::merge(const TextPrompt& prompt, Deadline deadline) {
//     std::unique_lock lock(mutex_);
//     const auto session = session_;
//     auto model = model_;                       // copy what the wait needs
//     lock.unlock();
//     std::string answer = model->complete(prompt, deadline);   // may wait: no lock held
//     lock.lock();
//     if (session != session_) return {};        // cancelled or restarted meanwhile
//     last_ = answer;
//     return answer;
//   }

#include "NelvaCore/Foundation/AsyncStream.hpp"
#include "NelvaCore/Foundation/Cancellation.hpp"
#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/OwnedTask.hpp"
#include "NelvaCore/Foundation/TaskPool.hpp"
