#pragma once

#include "foundtransmitter.h"

#include <array>
#include <optional>

// One transmitter chosen for the patrol, as the table described it when it was chosen: the
// patrol asks it at that rate, its model, channels and unit read from its row at each sample.
struct ChanSelEntry {
    std::optional<FoundTransmitter> transmitter; // nullopt: not chosen
    bool chosen() const { return transmitter.has_value(); }
};

// The patrol's choice of transmitters: entries 1 … 32, entry i belonging to box i of the
// channel dialog. It outlives the dialog and every search.
class ChannelChoice
{
public:
    static constexpr int Size = 32;

    ChanSelEntry &entry(int i) { return m_entries.at(static_cast<size_t>(i - 1)); }
    const ChanSelEntry &entry(int i) const { return m_entries.at(static_cast<size_t>(i - 1)); }
    bool anyChosen() const
    {
        for (const ChanSelEntry &e : m_entries)
            if (e.chosen()) return true;
        return false;
    }

private:
    std::array<ChanSelEntry, Size> m_entries;
};
