#include "FaultPlan.h"

#include "platform/PlistString.h"

#include <mobiledevice/MobileDevice.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <fnmatch.h>
#include <unistd.h>

namespace mobiledevice {

namespace {

std::vector<plist_t> arrayItems(plist_t dict, const char *key)
{
    std::vector<plist_t> items;
    plist_t array = dict ? plist_dict_get_item(dict, key) : nullptr;
    if (!array || plist_get_node_type(array) != PLIST_ARRAY)
        return items;
    for (uint32_t i = 0; i < plist_array_get_size(array); ++i) {
        plist_t item = plist_array_get_item(array, i);
        if (plist_get_node_type(item) == PLIST_DICT)
            items.push_back(item);
    }
    return items;
}

bool pathMatches(const std::string &wanted, const std::string &path)
{
    return wanted.empty() || wanted == path;
}

} // namespace

FaultPlan::FaultPlan(const std::string &path)
    : mFile(path), mHeldMarker(path.substr(0, path.find_last_of('/') + 1) + "held")
{
}

void FaultPlan::refresh()
{
    bool changed = false;
    SharedPlist root = mFile.current(&changed);
    if (!changed)
        return;
    mPlan = Plan();
    mCounts.clear();
    plist_t dict = root.get();
    if (!dict || plist_get_node_type(dict) != PLIST_DICT)
        return;
    for (plist_t item : arrayItems(dict, "FailCalls")) {
        FailCall fail;
        fail.entryPoint = plistString(item, "EntryPoint");
        fail.call = plistInteger(item, "Call", 1);
        const bool isFile = fail.entryPoint.rfind("AFC", 0) == 0;
        fail.error = static_cast<int32_t>(plistInteger(item, "Error", isFile ? kAFCUnknownError : kAMDUndefinedError));
        fail.repeat = plistBool(item, "Repeat");
        mPlan.failCalls.push_back(fail);
    }
    for (plist_t item : arrayItems(dict, "ShortReads"))
        mPlan.shortReads.push_back({plistString(item, "Path"), static_cast<uint64_t>(plistInteger(item, "Offset")), 0});
    for (plist_t item : arrayItems(dict, "ReadErrors"))
        mPlan.readErrors.push_back({plistString(item, "Path"), static_cast<uint64_t>(plistInteger(item, "Offset")),
                                    static_cast<int32_t>(plistInteger(item, "Error", kAFCReadError))});
    if (plist_t disconnect = plistDict(dict, "Disconnect"))
        mPlan.disconnect = Cut{plistString(disconnect, "Path"), static_cast<uint64_t>(plistInteger(disconnect, "Offset")), 0};
    if (plist_t slow = plistDict(dict, "Slow")) {
        mPlan.callDelayMs = plistInteger(slow, "CallDelayMilliseconds");
        mPlan.bytesPerSecond = plistInteger(slow, "BytesPerSecond");
    }
    for (auto [key, names] : {std::pair{"HeldServices", &mPlan.heldServices}, std::pair{"HeldCalls", &mPlan.heldCalls},
                              std::pair{"HeldOpens", &mPlan.heldOpens}}) {
        plist_t held = plist_dict_get_item(dict, key);
        if (!held || plist_get_node_type(held) != PLIST_ARRAY)
            continue;
        for (uint32_t i = 0; i < plist_array_get_size(held); ++i) {
            plist_t name = plist_array_get_item(held, i);
            if (name && plist_get_node_type(name) == PLIST_STRING)
                names->emplace_back(plistStringValue(name));
        }
    }
    for (plist_t item : arrayItems(dict, "HeldCalls")) {
        HeldCall rule;
        rule.entryPoint = plistString(item, "EntryPoint");
        rule.path = plistString(item, "Path");
        rule.call = plistInteger(item, "Call", 0);
        if (!rule.entryPoint.empty())
            mPlan.heldCallRules.push_back(rule);
    }
}

std::optional<int32_t> FaultPlan::call(const char *entryPoint, bool reread)
{
    return call(entryPoint, nullptr, reread);
}

std::optional<int32_t> FaultPlan::call(const char *entryPoint, const char *path, bool reread)
{
    long long delayMs = 0;
    std::optional<int32_t> result;
    std::optional<HeldCall> heldBy;
    {
        std::lock_guard lock(mMutex);
        // A slow device's call sleeps far longer than a look at the file costs: it looks every
        // time, so a device made quick again is quick for the rest of a listing already begun.
        if (reread || mPlan.callDelayMs > 0)
            refresh();
        delayMs = mPlan.callDelayMs;
        if (!mPlan.failCalls.empty()) {
            const long long count = ++mCounts[entryPoint];
            for (const FailCall &fail : mPlan.failCalls) {
                if (fail.entryPoint == entryPoint && (count == fail.call || (fail.repeat && count > fail.call))) {
                    result = fail.error;
                    break;
                }
            }
        }
        for (HeldCall &rule : mPlan.heldCallRules) {
            if (rule.entryPoint != entryPoint)
                continue;
            if (!rule.path.empty() && (!path || ::fnmatch(rule.path.c_str(), path, 0) != 0))
                continue;
            if ((++rule.seen == rule.call || rule.call == 0) && !heldBy)
                heldBy = rule;
        }
    }
    if (delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    // The plan as this call found it: a call that did not look at the file holds only once a
    // hold it already knew of is asked.
    holdWhileNamed(&Plan::heldCalls, entryPoint, false);
    if (heldBy) {
        const HeldCall rule = *heldBy;
        holdWhile([&rule](const Plan &plan) {
            return std::any_of(plan.heldCallRules.begin(), plan.heldCallRules.end(),
                               [&](const HeldCall &other) { return other.sameRule(rule); });
        }, std::string(entryPoint) + (path ? std::string(" ") + path : std::string()), false,
                  [](const Plan &plan) { return !plan.heldCallRules.empty(); });
    }
    return result;
}

FaultPlan::Transfer FaultPlan::transfer(const std::string &path, uint64_t position, uint32_t length, bool isRead)
{
    std::lock_guard lock(mMutex);
    Transfer result;
    result.length = length;
    const uint64_t end = position + length;
    auto cutAt = [&](uint64_t offset) {
        if (offset > position && offset < end)
            result.length = static_cast<uint32_t>(offset - position);
    };
    if (isRead) {
        for (const Cut &cut : mPlan.readErrors) {
            if (!pathMatches(cut.path, path))
                continue;
            if (position == cut.offset && length > 0) {
                result.error = cut.error;
                return result;
            }
            cutAt(cut.offset);
        }
        for (const Cut &cut : mPlan.shortReads)
            if (pathMatches(cut.path, path))
                cutAt(cut.offset);
    }
    if (mPlan.disconnect && pathMatches(mPlan.disconnect->path, path)) {
        const uint64_t offset = mPlan.disconnect->offset;
        if (position >= offset) {
            result.length = 0;
            result.unplug = true;
        } else if (offset < position + result.length) {
            result.length = static_cast<uint32_t>(offset - position);
            result.unplug = true;
        }
    }
    return result;
}

void FaultPlan::holdServiceStart(const std::string &service)
{
    holdWhileNamed(&Plan::heldServices, service, true);
}

void FaultPlan::holdOpen(const std::string &devicePath)
{
    holdWhileNamed(&Plan::heldOpens, devicePath, false);
}

void FaultPlan::holdWhileNamed(std::vector<std::string> Plan::*list, const std::string &name, bool lookFirst)
{
    // One hold per list: the plan's lists are told apart by the member they are.
    static const auto holdsAny = [](std::vector<std::string> Plan::*of) {
        if (of == &Plan::heldServices)
            return +[](const Plan &plan) { return !plan.heldServices.empty(); };
        if (of == &Plan::heldCalls)
            return +[](const Plan &plan) { return !plan.heldCalls.empty(); };
        return +[](const Plan &plan) { return !plan.heldOpens.empty(); };
    };
    holdWhile([&](const Plan &plan) {
        const std::vector<std::string> &held = plan.*list;
        return std::find(held.begin(), held.end(), name) != held.end();
    }, name, lookFirst, holdsAny(list));
}

void FaultPlan::holdWhile(const std::function<bool(const Plan &)> &held, const std::string &marker, bool lookFirst,
                          bool (*holdsAnything)(const Plan &))
{
    bool marked = false;
    for (;;) {
        {
            std::lock_guard lock(mMutex);
            if (lookFirst || marked || holdsAnything(mPlan))
                refresh();
            if (!held(mPlan))
                break;
        }
        if (!marked) {
            // Whole or absent: a test that sees the marker reads its line, never an empty file.
            const std::string partial = mHeldMarker + ".partial";
            std::ofstream(partial) << marker << '\n';
            ::rename(partial.c_str(), mHeldMarker.c_str());
            marked = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (marked)
        ::unlink(mHeldMarker.c_str());
}

void FaultPlan::throttle(uint64_t bytes)
{
    long long rate = 0;
    {
        std::lock_guard lock(mMutex);
        rate = mPlan.bytesPerSecond;
    }
    if (rate > 0 && bytes > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(bytes * 1000000.0 / rate)));
}

} // namespace mobiledevice
