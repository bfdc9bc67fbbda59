// Weekday and month profiles: the target summed per weekday and per calendar month
// over the whole series, each drawn as a bar chart with every weekday or month.
#include "bridge/charts.hpp"
#include "methods.hpp"
#include "texts.hpp"
#include "titles.hpp"

namespace trend_atlas {
namespace {

// The calendar's abbreviated names (as the time locale gives them) numbered from
// `first_key`, leaving out the first `skipped` entries, as a one-column table.
py::object name_table(py::module_& m, const char* names, long first_key, long skipped, const py::object& column) {
  py::dict numbered;
  long position = 0, key = first_key;
  for (auto name : m.attr("calendar").attr(names)) {
    if (position++ < skipped) continue;
    numbered[py::int_(key++)] = name;
  }
  py::list columns;
  columns.append(column);
  return m.attr("pd").attr("DataFrame").attr("from_dict")(numbered, py::arg("orient") = "index",
                                                          py::arg("columns") = columns);
}

struct Profile {
  const char* date_part;  // the date-time accessor that gives the key
  const char* names;      // the calendar's list of names
  long first_key, skipped;
  const char* x_label;
  const char* title_tail;
};

constexpr Profile weekday_profile{"dayofweek", "day_abbr", 0, 0, label_weekday, title_weekday_tail};
constexpr Profile month_profile{"month", "month_abbr", 1, 1, label_month, title_month_tail};

py::object profile_chart(py::module_& m, const Bound& b, const py::object& by_date, const py::object& dates,
                         const Profile& p) {
  py::object sums = by_date.attr("groupby")(dates.attr(p.date_part)).attr("sum")();
  py::object table = name_table(m, p.names, p.first_key, p.skipped, b.data)
                         .attr("join")(sums, py::arg("how") = "outer")
                         .attr("fillna")(0);
  py::dict labels;
  labels[b.data] = p.x_label;
  labels[b.target] = text(label_requests) + b.use_case;
  return m.attr("px").attr("bar")(
      table, py::arg("x") = b.data, py::arg("y") = b.target, py::arg("labels") = labels,
      py::arg("title") = joined({text(title_requests), b.use_case, text(p.title_tail), b.regione}),
      py::arg("template") = bridge::chart_template(title_colour));
}

}  // namespace

py::object plot_day_month(py::module_& m, py::object self) {
  const Bound b(self);
  // A series of its own, so the frame's column keeps its index.
  py::object by_date = b.column(b.target).attr("set_axis")(b.column(b.data));
  py::object dates = m.attr("pd").attr("to_datetime")(by_date.attr("index"));
  py::object weekdays = profile_chart(m, b, by_date, dates, weekday_profile);
  py::object months = profile_chart(m, b, by_date, dates, month_profile);
  return py::make_tuple(weekdays, months);
}

}  // namespace trend_atlas
