/*
 * Keeps a registry of named values and passes each new value on to the hooks attached to it. Add
 * appends to inputs_ and notes the position in index_; nothing is removed, so those positions stay
 * valid. Attach, Set and the readers look an input up through Find, which takes no lock and relies
 * on its caller holding mutex_. Hooks run under that same lock, so a hook must not call back into
 * this registry: std::mutex is not recursive.
 */
#include "sim/inputs.h"

#include <algorithm>
#include <cctype>

namespace qarn::sim {

bool IsInputName(const std::string& name) {
    // "ok" and "error" would read as the status line of a control reply.
    if (name.empty() || name.size() > 64 || name == "ok" || name == "error")
        return false;
    // The parameter is unsigned char because std::isalnum is undefined for negative values, which
    // a plain char can hold.
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '-' || c == '_';
    });
}

namespace {

struct UnitRange {
    const char* unit;
    InputRange range;
};
// clang-format off
constexpr UnitRange kUnitRanges[] = {
    {kUnitCelsius,   {-128, 127}},
    {kUnitMillivolt, {-20000, 20000}},
    {kUnitRpm,       {0, 100000}},
    {kUnitSwitch,    {0, 1}},
};
// clang-format on

}  // namespace

std::optional<InputRange> RangeOfUnit(const std::string& unit) {
    for (const UnitRange& u : kUnitRanges)
        if (unit == u.unit)
            return u.range;
    return std::nullopt;
}

// The pointer leads into inputs_, so it is good only while the lock is held: a later Add may move
// the elements.
Inputs::Input* Inputs::Find(const std::string& name) {
    auto at = index_.find(name);
    return at == index_.end() ? nullptr : &inputs_[at->second];
}

const Inputs::Input* Inputs::Find(const std::string& name) const {
    return const_cast<Inputs*>(this)->Find(name);
}

bool Inputs::Add(const std::string& name, const std::string& unit, int64_t value) {
    std::lock_guard lock(mutex_);
    if (!IsInputName(name) || Find(name))
        return false;
    // The size before push_back is the new element's position, so the first input gets 0.
    index_.emplace(name, inputs_.size());
    inputs_.push_back({name, unit, value, {}});
    return true;
}

// Hooks run under the registry's lock so that two concurrent sets reach the
// chip in the order their values were stored.
bool Inputs::Attach(const std::string& name, InputHook hook) {
    std::lock_guard lock(mutex_);
    Input* input = Find(name);
    if (!input || !hook)
        return false;
    // The call must come before the move below, which gives the function object away.
    hook(input->value);
    input->hooks.push_back(std::move(hook));
    return true;
}

bool Inputs::Set(const std::string& name, int64_t value) {
    std::lock_guard lock(mutex_);
    Input* input = Find(name);
    if (!input)
        return false;
    input->value = value;
    for (const InputHook& hook : input->hooks) hook(value);
    return true;
}

std::optional<int64_t> Inputs::Get(const std::string& name) const {
    std::lock_guard lock(mutex_);
    const Input* input = Find(name);
    if (!input)
        return std::nullopt;
    return input->value;
}

std::string Inputs::Unit(const std::string& name) const {
    std::lock_guard lock(mutex_);
    const Input* input = Find(name);
    return input ? input->unit : "";
}

std::vector<InputReading> Inputs::List() const {
    std::lock_guard lock(mutex_);
    std::vector<InputReading> out;
    out.reserve(inputs_.size());
    for (const Input& input : inputs_)
        out.push_back({input.name, input.unit, input.value, !input.hooks.empty()});
    return out;
}

}  // namespace qarn::sim
