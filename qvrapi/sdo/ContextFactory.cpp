#include "sdo/ContextFactory.h"

#include <atomic>

#include "sdo/Context.h"

namespace {

// Constant-initialised, so allocators installed by static constructors of
// other files are never lost to initialisation order.
std::atomic<ContextFactory::Allocator> allocators[ContextFactory::MAX_TYPES];

}  // namespace

int ContextFactory::add_context_allocator(int type, Allocator fn) {
    if (type < 0 || type >= MAX_TYPES) return 0;
    allocators[type].store(fn);
    return 1;
}

ContextFactory::Allocator ContextFactory::allocator(int type) {
    if (type < 0 || type >= MAX_TYPES) return nullptr;
    return allocators[type].load();
}

Context* ContextFactory::allocate(int type) {
    Allocator fn = allocator(type);
    if (fn != nullptr) return fn();
    // A plain object of the model always reads back as itself.
    if (type == QV_ContextType) return new Context();
    return nullptr;
}

Context* Context::allocate_context(int type) { return ContextFactory::allocate(type); }
