#pragma once
// A person's file commands in the device browser (new folder, rename, delete, move, an
// upload's free-space and exists checks) ask the phone on a worker, never on the main thread:
// a phone that stops answering in the middle of a request holds that worker until the reply
// bound, while the window goes on answering. The commands of one window run one at a time in
// the order they were asked, as they did on the main thread; each result is applied on the
// main thread, and only while the phone that was asked is still the chosen one.

#include <functional>
#include <memory>

class AppController;

class DeviceRequests
{
public:
    explicit DeviceRequests(AppController &device);
    // Results still to come are dropped: nothing is applied to a window that went.
    ~DeviceRequests();
    DeviceRequests(const DeviceRequests &) = delete;
    DeviceRequests &operator=(const DeviceRequests &) = delete;

    // Main thread. Runs `request` on a worker after every request asked before it, then
    // `apply` with its result on the main thread. Without a worker to be had (a thread that
    // cannot start, the program's end) `apply` gets `failed` instead.
    template <typename Result>
    void ask(std::function<Result()> request, std::function<void(Result)> apply, Result failed)
    {
        auto result = std::make_shared<Result>(std::move(failed));
        enqueue([request = std::move(request), result] { *result = request(); },
                [apply = std::move(apply), result] { apply(std::move(*result)); });
    }

private:
    struct Queue;
    void enqueue(std::function<void()> onWorker, std::function<void()> onMain);

    AppController &mDevice;
    std::shared_ptr<Queue> mQueue;
};
