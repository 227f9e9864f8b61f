// The cookie jar's work per change. A cookie set into a jar at its bound (3,000 cookies, each set
// evicting the least recently accessed of the fullest site) beside the same set into a jar of 30:
// the work does not grow with the jar (goal: at most twice the floor). The cookies of one site
// sent from a jar at its bound (each counted as accessed) beside the same from a jar that holds
// that site's alone: the work grows with what is sent, not with the jar (goal: at most twice).
// And one exchange with the engine's jar, which says only that it changed, so each exchange
// reads it whole: comparing 3,000 cookies with 3,000, one of them changed, beside copying the
// 3,000 (what reading them costs at least). Medians of runs that alternate the two. Links:
// platform.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/FigureLine.h"
#include "platform/foundation/Cookies.h"

namespace {

using platform::Cookie;
using platform::HTTPCookieStorage;

double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Cookie cookieOf(size_t n, size_t sites) {
    Cookie c;
    c.name = "c" + std::to_string(n);
    c.value = "v";
    c.domain = "www.site" + std::to_string(n % sites) + ".org";
    return c;
}

// A jar filled to `count` cookies over as many sites as its bounds need.
void fill(HTTPCookieStorage& jar, size_t count, size_t sites, size_t& next) {
    for (; next < count; ++next) jar.setCookie(cookieOf(next, sites));
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Microseconds per call of `step`, medians of `runs` runs of `each` calls, alternating with
// the floor's.
std::pair<double, double> alternate(const std::function<void()>& step, const std::function<void()>& floor, int runs,
                                    int each) {
    std::vector<double> figures, floors;
    for (int r = 0; r < runs; ++r) {
        double t = seconds();
        for (int i = 0; i < each; ++i) step();
        figures.push_back((seconds() - t) * 1e6 / each);
        t = seconds();
        for (int i = 0; i < each; ++i) floor();
        floors.push_back((seconds() - t) * 1e6 / each);
    }
    return {median(figures), median(floors)};
}

}  // namespace

int main() {
    {
        HTTPCookieStorage full, small;
        size_t fullNext = 0, smallNext = 0;
        fill(full, HTTPCookieStorage::kTotalBound, 20, fullNext);
        fill(small, 30, 20, smallNext);
        auto [figure, floor] = alternate([&] { full.setCookie(cookieOf(fullNext++, 20)); },
                                         [&] {
                                             // Kept at 30: the set evicts as the full jar's does.
                                             small.setCookie(cookieOf(smallNext, 20));
                                             small.deleteCookie(cookieOf(smallNext - 30, 20));
                                             ++smallNext;
                                         },
                                         21, 2000);
        if (full.cookies().size() != HTTPCookieStorage::kTotalBound) {
            bench::failedLine("cookie set, jar at its bound (3,000)", bench::Goal::of("<= 2x"), "the jar passed its bound");
        } else {
            bench::figureLine("cookie set, jar at its bound (3,000)", bench::format("%.2f us", figure),
                              bench::format("%.2f us", floor), bench::format("%.2fx", figure / floor),
                              bench::Goal::of("<= 2x"), "floor: a set and a delete in a jar of 30");
        }
    }
    {
        // 20 sites of 150 cookies each; the site sent to, alone.
        HTTPCookieStorage full, alone;
        size_t fullNext = 0;
        fill(full, HTTPCookieStorage::kTotalBound, 20, fullNext);
        for (size_t n = 3; n < HTTPCookieStorage::kTotalBound; n += 20) alone.setCookie(cookieOf(n, 20));
        const std::string url = "https://www.site3.org/page";
        size_t sent = 0;
        auto [figure, floor] = alternate([&] { sent += full.cookieHeaderForUrl(url).size(); },
                                         [&] { sent += alone.cookieHeaderForUrl(url).size(); }, 21, 200);
        const size_t matching = full.cookiesForUrl(url).size();
        if (matching != alone.cookiesForUrl(url).size() || sent == 0) {
            bench::failedLine("cookies sent, jar at its bound (3,000)", bench::Goal::of("<= 2x"),
                              "the two jars send different cookies");
        } else {
            bench::figureLine("cookies sent, jar at its bound (3,000)", bench::format("%.2f us", figure),
                              bench::format("%.2f us", floor), bench::format("%.2fx", figure / floor),
                              bench::Goal::of("<= 2x"),
                              bench::format("%zu cookies of one site; floor: a jar holding that site's alone", matching));
        }
    }
    {
        std::vector<Cookie> before, now;
        for (size_t n = 0; n < HTTPCookieStorage::kTotalBound; ++n) before.push_back(cookieOf(n, 20));
        now = before;
        now[now.size() / 2].value = "changed";
        size_t changed = 0;
        std::vector<Cookie> copy;
        auto [figure, floor] = alternate([&] { changed += platform::cookieChanges(before, now).set.size(); },
                                         [&] { copy = now; }, 21, 20);
        bench::figureLine("engine jar exchange, 3,000 cookies", bench::format("%.1f us", figure),
                          bench::format("%.1f us", floor), bench::format("%.2fx", figure / floor), bench::Goal::none(),
                          bench::format("one pass over each list; floor: copying the engine's list (%zu found)",
                                        changed / (21 * 20)));
    }
    return 0;
}
