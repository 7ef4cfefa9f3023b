/*
 * Writes a port's changed line statistics to the table, rate-limited by the statistics book and
 * skipped when the database mutex is busy.
 */
#include "poll/LineStatsStore.h"

#include "devtable/WaitDbMutex.h"

namespace dravensil {

void StoreLineStats(PortContext& ctx, bool final) {
    LineStatsBook& book = ctx.link.lineStats;
    if (!book.changed() || !ctx.table || !ctx.dbMutex)
        return;
    const std::uint64_t now = ctx.env.clock.monotonicMs();
    if (!final && !book.storeDue(now))
        return;
    if (!WaitDbMutex(*ctx.dbMutex, false, 0))
        return;
    // Only a result of 1 counts as stored; storeTried records the outcome with the time.
    const bool stored = ctx.table->SetLineStats(book.rows()) == 1;
    ctx.dbMutex->release();
    book.storeTried(now, stored);
}

}  // namespace dravensil
