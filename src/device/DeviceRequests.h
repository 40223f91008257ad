#pragma once
// A person's file commands in the device browser (new folder, rename, delete, move, an
// upload's free-space and exists checks) and the opening of an app's container ask the phone
// on a worker, never on the main thread: a phone that stops answering in the middle of a
// request holds that worker until the reply bound, while the window goes on answering. The
// requests of one window run one at a time in the order they were asked, as they did on the
// main thread.
//
// Each request names what it was asked for (AskedFor: the phone, its connection, the mode and
// the app chosen). The worker refuses a request whose phone or connection has changed since
// (a switch or an unplug ends what is queued), and every device call inside it is refused from
// the moment they change (FileAccess::tTransferPin), so the rest of a loop over items never
// reaches the next phone. Then, on the main thread and in this order: `settle` runs whatever
// happened (the request ran, was refused, or no worker could be had), so what the window set
// while it waited is undone; `apply` gets the result only while the phone and connection asked
// of are still the chosen ones.

#include "device/AskedFor.h"

#include <functional>
#include <memory>

class AppController;

class DeviceRequests
{
public:
    explicit DeviceRequests(AppController &device);
    // Results still to come are dropped, and so are their settles: nothing is applied to a
    // window that went.
    ~DeviceRequests();
    DeviceRequests(const DeviceRequests &) = delete;
    DeviceRequests &operator=(const DeviceRequests &) = delete;

    // Main thread. Runs `request` on a worker after every request asked before it, then
    // `apply` with its result on the main thread. A request refused, or without a worker to
    // be had (a thread that cannot start, the program's end), keeps `failed`.
    template <typename Result>
    void ask(const AskedFor &asked, std::function<Result()> request, std::function<void(Result)> apply, Result failed,
             std::function<void()> settle = {})
    {
        auto result = std::make_shared<Result>(std::move(failed));
        enqueue(asked, [request = std::move(request), result] { *result = request(); },
                [apply = std::move(apply), result] { apply(std::move(*result)); }, std::move(settle));
    }
    // The same, asked for the phone, mode and app chosen now.
    template <typename Result>
    void ask(std::function<Result()> request, std::function<void(Result)> apply, Result failed,
             std::function<void()> settle = {})
    {
        ask<Result>(AskedFor::now(mDevice), std::move(request), std::move(apply), std::move(failed), std::move(settle));
    }

private:
    struct Queue;
    void enqueue(const AskedFor &asked, std::function<void()> onWorker, std::function<void()> onMain,
                 std::function<void()> settle);

    AppController &mDevice;
    std::shared_ptr<Queue> mQueue;
};
