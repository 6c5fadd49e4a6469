#pragma once

#include "testsupport/TestSupport.h"

#include <QCoroTask>

#include <stdexcept>

namespace hlv::testing_player {

// Runs the task and returns the failure of type E it ends with; any other outcome fails the test.
template <typename E, typename T> E failureOf(QCoro::Task<T>&& task) {
    try {
        runTask(std::move(task));
    } catch (const E& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "failed otherwise: " << other.what();
        throw;
    }
    ADD_FAILURE() << "no failure";
    throw std::logic_error("no failure");
}

} // namespace hlv::testing_player
