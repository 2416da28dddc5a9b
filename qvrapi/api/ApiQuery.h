// The objects behind the query interface's handles: a query (its type, the
// request its filters make, and every answer it has had) and a handle (its
// queries). Every live handle and query is listed, so a call given one that
// was freed, or something that never was one, is refused instead of
// followed.
#ifndef QV_QVRAPI_API_API_QUERY_H
#define QV_QVRAPI_API_API_QUERY_H

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ApiAnswer.h"
#include "api/QvrApi.h"

class QvrQuery {
public:
    QvrQuery(QvrHandle* handle, int type) : owner(handle), query_type(type) {}

    QvrHandle* handle() const { return owner; }
    int type() const { return query_type; }

    // The request: QueryParms' flag and lists.
    int flag = 0;
    std::vector<std::string> users, groups, jobs, steps, hosts, classes;
    // The filter types given, in order.
    std::vector<int> filters;
    bool has(int filter) const;

    // Every answer so far, oldest first; their objects live with the query.
    std::vector<std::unique_ptr<ApiAnswer>> answers;

    // The answer that holds `object` (an entry of a caller's array), null
    // when none does.
    const ApiAnswer::Held* find(const void* object) const;

private:
    QvrHandle* owner;
    int query_type;
};

class QvrHandle {
public:
    QvrHandle();
    ~QvrHandle();  // frees its queries

    std::set<QvrQuery*> queries;

    // Whether `handle` / `query` (of `handle`) is live.
    static bool live(const QvrHandle* handle);
    static bool live(const QvrHandle* handle, const QvrQuery* query);
};

// Which filters each query type takes (the pairs the commands use); the
// filter type's name for messages.
bool apiTakesFilter(int query_type, int filter_type);
const char* apiQueryTypeName(int query_type);
const char* apiFilterTypeName(int filter_type);

// Value `id` of the held object into `out` (api/QvrDataIds.h gives each
// id's type); 0, or -1 with `why` set and `out` untouched.
int apiReadValue(const ApiAnswer::Held& object, int id, void* out, std::string& why);

#endif
