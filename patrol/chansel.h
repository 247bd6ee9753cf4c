#pragma once

#include <QString>

#include <array>

// One transmitter chosen for the patrol: address (two digits), baud rate and model as text.
// An entry whose address is empty is not chosen.
struct ChanSelEntry {
    QString address;
    QString baud;
    QString model;
    bool chosen() const { return !address.isEmpty(); }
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
