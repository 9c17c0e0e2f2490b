#pragma once
// The part of a list page that shows the list. A list of up to kWholeList
// rows is shown whole, as the pages always showed it. A longer one would
// make an answer no browser draws at once (a hundred thousand values are
// some 25 MB of rows), so past that size the page shows how many rows the
// list holds, its initials with their counts (a list grouped by initial)
// and a search, and one bounded page of rows (kPageRows) with links to the
// pages before and after it: every row stays a link or a search away, and
// the page's own links (edit, delete) work on what it shows. The rows come
// from the file by bounded queries (ListRows), one at a time, so neither
// the page nor the program holds more of the list than the page shows.
//
// The view is the request's: "Letter" (an initial byte as two hex digits),
// "Search", "From" (the first key shown) and "Before" (the key the page
// after this one begins with), each with "FromRow" and "BeforeRow" (the row's
// id) where that key is empty: a row another program wrote without one
// (NULL) names its place by its id alone. Links and forms of the page carry
// the view on.
//
// An object belongs to one request on one thread.

#include "database/ListRows.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class WebRequest;

class ListPageView {
public:
    static constexpr size_t kWholeList = 1000;
    static constexpr size_t kPageRows = 250;

    struct Names {
        // The page's path with its "/", e.g. "/WhiteListing.srv".
        const char* path;
        // What the rows are, in the plural: "values", "entries", "filters".
        const char* rows;
        // The list is grouped under the initials of its keys.
        bool byInitial;
    };

    // What the page shows of the list: the rows, and the counts, initials,
    // search and links to other pages, empty for a list shown whole; and
    // the view they show, which the page's links and forms carry on.
    struct Drawn {
        std::string rows;
        std::string navigation;
        std::string pager;
        ListRows::Range shown;
    };
    using Render = std::function<std::string(const ListRows::Row&)>;
    // The renderer of the rows of the view shown (headings, alternating
    // rows, links that keep the view).
    using MakeRender = std::function<Render(const ListRows::Range& shown)>;

    ListPageView(const ListRows::Shape& shape, const Names& names);

    // The view the request asks for; none when it names a place that is no
    // place of the list (an id that is not a plain decimal number).
    [[nodiscard]] static std::optional<ListRows::Range> Read(const WebRequest& request, const ListRows::Shape& shape);
    // The view as the rest of a link's query ("&amp;Letter=61...") and as
    // hidden fields of a form; empty for the list's first page.
    [[nodiscard]] static std::string Query(const ListRows::Range& range);
    [[nodiscard]] static std::string Fields(const ListRows::Range& range);
    // The parameters of a view, for a question that carries them on.
    [[nodiscard]] static std::vector<std::pair<std::string, std::string>> Parameters(const ListRows::Range& range);
    [[nodiscard]] static bool IsFirstPage(const ListRows::Range& range);

    // Draws the view, each row by render. With focus (the key of a value
    // just added), a short list is shown whole and a longer one the page
    // that begins with that key, whatever the view. Throws SQLiteException
    // when the file cannot be read.
    [[nodiscard]] Drawn Draw(const ListRows::Range& range, const MakeRender& makeRender,
                             const std::optional<std::string>& focus = std::nullopt);

    // What a heading of the initial shows: an ASCII letter upper-cased, any
    // other printable ASCII as it is, other bytes as "#" and two hex digits.
    [[nodiscard]] static std::string InitialLabel(unsigned char initial);

private:
    [[nodiscard]] std::string Navigation(const ListRows::Range& range, const ListRows::Page& page);
    [[nodiscard]] std::string Initials(const std::vector<std::pair<unsigned char, int64_t>>& counts) const;
    [[nodiscard]] std::string SearchForm(const ListRows::Range& range) const;
    [[nodiscard]] std::string Pager(const ListRows::Range& range, const ListRows::Page& page) const;
    [[nodiscard]] std::string Link(const ListRows::Range& range) const;

    const ListRows::Shape& m_shape;
    Names m_names;
    ListRows m_rows;
};
