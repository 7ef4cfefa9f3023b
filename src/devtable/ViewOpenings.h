#pragma once
// What a table factory of any engine keeps of the views it opens: why the latest one could not
// be opened (or, on a server, was made without it). Thread safety: any thread.
#include <memory>
#include <mutex>
#include <string>

#include "devtable/DevTable.h"

namespace dravensil {

class ViewOpenings {
public:
    // The view when it can serve, else nullptr; either way its error() becomes lastError()
    // (empty when it opened cleanly). View has isOpen() and error().
    template <class View>
    std::unique_ptr<DevTable> keepIfOpen(std::unique_ptr<View> view) {
        setLastError(view->error());
        if (!view->isOpen())
            return nullptr;
        return view;
    }
    void setLastError(std::string error) {
        const std::lock_guard lock(mutex_);
        lastError_ = std::move(error);
    }
    std::string lastError() const {
        const std::lock_guard lock(mutex_);
        return lastError_;
    }

private:
    mutable std::mutex mutex_;
    std::string lastError_;
};

}  // namespace dravensil
