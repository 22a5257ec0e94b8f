/*
 * Publishes and withdraws the secondary's meter smoothers, each under the record's lock that
 * withSecondaryMeters also holds while it reads them.
 */
#include "TandrelleSharedMemory.h"

void TandrelleSharedMemory::publishSecondaryMeters (LevelSmoother& channel0, LevelSmoother& channel1)
{
    const juce::ScopedLock sl (lock);
    secondaryRmsLevels = { &channel0, &channel1 };
}

void TandrelleSharedMemory::withdrawSecondaryMeters (const LevelSmoother& channel0, const LevelSmoother& channel1)
{
    const juce::ScopedLock sl (lock);

    // Each slot is compared on its own, so a smoother published since by another caller stays in
    // place.
    if (secondaryRmsLevels[0] == &channel0)
        secondaryRmsLevels[0] = &ownRmsLevels[0];

    if (secondaryRmsLevels[1] == &channel1)
        secondaryRmsLevels[1] = &ownRmsLevels[1];
}
