"""Aggregation of bookings into hierarchical series: generate_time_series against pandas,
polars, DuckDB and a plain numpy pass.

Bookings over a four-level hierarchy (paese / regione / provincia / asl: 20 regions,
200 provinces and 800, 8,000 or 40,000 bottom nodes), two years of booking times, at
daily granularity, and at hourly granularity with 800 bottom nodes; 5 and 20 million
bookings. The anchors count the same series from the same bookings:
- pandas: one groupby per level, node paths by string concatenation, concat;
- polars: the frame taken over by polars, one group_by per level, paths by concat_str;
- DuckDB UNION: the frame scanned in place, one GROUP BY per level under UNION ALL;
- DuckDB ROLLUP: the frame scanned in place, one GROUP BY over the grouping sets of the
  levels (ROLLUP), paths by concat_ws;
- DuckDB ROLLUP Arrow: the same query over an Arrow table of the frame
  (pyarrow.Table.from_pandas, done once outside the timing; its time is printed);
- numpy: one thread over the level codes (pandas.factorize of each column, done once
  outside the timing: in these bookings a value names its node) and the booking times
  as int64: per level, np.bincount of node * periods + period and the nonzero cells.
  It builds neither paths nor a frame.
(polars and DuckDB are installed for the benchmarks only: pip install ".[bench]".)
Ours runs on the frame as files give it (object columns) and on the same frame with
Arrow-backed text columns (string[pyarrow]); it also builds the summing matrix and the
tags. Every formulation runs in this process; its series are checked against ours
(pandas: equal series; the others: equal row count and total). Figures are the median
of --repeat runs: "cores" is the CPU time of every thread (user and system) over the
wall-clock time, "GB/s" the bytes of the input read (object columns as their pointers,
Arrow columns as their buffers, numpy as its arrays) over the wall-clock time; each
anchor row gives how many times faster ours is, on object and on Arrow input.
Targets: at least 10x pandas and 4x DuckDB's fastest formulation at every size, on
object and Arrow input alike, and at most 3x the numpy pass.
At the default size (5 million, 8,000 bottom nodes, daily) ours also runs on the reversed
view of the frame (strided columns) and the summing matrix is checked against the series.

    PYTHONPATH=build/<dir>/python python bench/bench_aggregation.py [--rows N ...] [--bottom K ...] [--repeat R]
"""
import argparse
import gc

import duckdb
import numpy as np
import pandas as pd
import polars as pl
import pyarrow as pa

from measure import Quiet, timed
from vesmira.datapreparation import utils

LEVELS = ["paese", "regione", "provincia", "asl"]
HIERARCHY = {level: level for level in LEVELS}
REGIONS, PROVINCES_PER_REGION = 20, 10
FREQUENCY = {"D": ("D", "1d", "day", 86_400), "H": ("h", "1h", "hour", 3_600)}  # pandas, polars, DuckDB, seconds


def bookings(rows, bottom, seed=11):
    """Text columns as files give them: one interpreter string per distinct value."""
    rng = np.random.default_rng(seed)
    provinces = REGIONS * PROVINCES_PER_REGION
    per_province = max(1, bottom // provinces)
    region = rng.integers(0, REGIONS, rows)
    province = region * PROVINCES_PER_REGION + rng.integers(0, PROVINCES_PER_REGION, rows)
    asl = province * per_province + rng.integers(0, per_province, rows)
    names = lambda prefix, n: np.array([f"{prefix} {i:05d}" for i in range(n)], dtype=object)
    seconds = rng.integers(0, 730 * 86400, rows)
    return pd.DataFrame(
        {
            "paese": np.array(["Italia"], dtype=object)[np.zeros(rows, dtype=np.int64)],
            "regione": names("Regione", REGIONS)[region],
            "provincia": names("Provincia", provinces)[province],
            "asl": names("ASL", provinces * per_province)[asl],
            "data_prenotazione": pd.Timestamp("2023-01-01") + pd.to_timedelta(seconds, unit="s"),
        }
    )


def pandas_anchor(df, code):
    period = df["data_prenotazione"].dt.floor(FREQUENCY[code][0]).rename("ds")
    parts = []
    for depth in range(1, len(LEVELS) + 1):
        columns = LEVELS[:depth]
        counts = df.groupby(columns + [period]).size().rename("y").reset_index()
        path = counts[columns[0]]
        for column in columns[1:]:
            path = path + "/" + counts[column]
        parts.append(pd.DataFrame({"unique_id": path, "ds": counts["ds"], "y": counts["y"]}))
    return pd.concat(parts, ignore_index=True)


def polars_anchor(df, code):
    table = pl.from_pandas(df).with_columns(pl.col("data_prenotazione").dt.truncate(FREQUENCY[code][1]).alias("ds"))
    parts = []
    for depth in range(1, len(LEVELS) + 1):
        columns = LEVELS[:depth]
        counts = table.group_by(columns + ["ds"]).agg(pl.len().alias("y"))
        parts.append(counts.select(pl.concat_str(columns, separator="/").alias("unique_id"), "ds", "y"))
    return pl.concat(parts)


def duckdb_run(bookings_input, query):
    with duckdb.connect() as con:
        con.register("bookings", bookings_input)
        return con.sql(query).to_arrow_table()


def duckdb_union(bookings_input, code):
    unit = FREQUENCY[code][2]
    return duckdb_run(bookings_input, " UNION ALL ".join(
        f"SELECT concat_ws('/', {', '.join(LEVELS[:depth])}) AS unique_id, "
        f"date_trunc('{unit}', data_prenotazione) AS ds, count(*) AS y FROM bookings GROUP BY ALL"
        for depth in range(1, len(LEVELS) + 1)
    ))


def duckdb_rollup(bookings_input, code):
    """One GROUP BY over every level: the top level and the period in each grouping set,
    the levels below rolled up (a level left out is NULL, which concat_ws skips)."""
    return duckdb_run(bookings_input,
                      f"SELECT concat_ws('/', {', '.join(LEVELS)}) AS unique_id, "
                      f"date_trunc('{FREQUENCY[code][2]}', data_prenotazione) AS ds, count(*) AS y FROM bookings "
                      f"GROUP BY ds, {LEVELS[0]}, ROLLUP ({', '.join(LEVELS[1:])})")


def numpy_input(df):
    """Each level's codes (a value names its node in these bookings) and the booking times in ns."""
    codes = [pd.factorize(df[level])[0].astype(np.int32) for level in LEVELS]
    return codes, df["data_prenotazione"].to_numpy().view(np.int64)


def numpy_anchor(codes_and_times, code):
    """Per level, the (node, period) cells holding bookings and their counts."""
    codes, ns = codes_and_times
    period = ns // (FREQUENCY[code][3] * 10**9)
    period -= period.min()
    periods = int(period.max()) + 1
    cells = []
    for level in codes:
        counts = np.bincount(level.astype(np.int64) * periods + period, minlength=(int(level.max()) + 1) * periods)
        cell = np.flatnonzero(counts)
        cells.append((cell // periods, cell % periods, counts[cell]))
    return cells


def ours(df, code):
    return utils.generate_time_series(df=df, date_col="data_prenotazione", time_granularity=code,
                                      hierarchy=HIERARCHY)


def median_timed(run, repeat):
    """The run of median wall-clock time among `repeat` (its CPU share) and the last result."""
    runs = []
    for _ in range(repeat):
        runs = [r._replace(result=None) for r in runs]
        gc.collect()
        runs.append(timed(run))
    result = runs[-1].result
    middle = sorted(runs, key=lambda r: r.seconds)[(len(runs) - 1) // 2]
    return middle._replace(result=result)


def input_bytes(data):
    if isinstance(data, pd.DataFrame):
        return int(data.memory_usage(index=False, deep=False).sum())
    if isinstance(data, pa.Table):
        return data.nbytes
    codes, ns = data
    return sum(c.nbytes for c in codes) + ns.nbytes


def keyed(series):
    return series.set_index(["unique_id", "ds"])["y"].sort_index()


def check(name, result, series, want):
    if name == "pandas":
        got = keyed(result)
        same = got.index.equals(want.index) and bool((got.to_numpy() == want.to_numpy()).all())
        return "equal series" if same else "SERIES DIFFER"
    if name == "numpy":
        rows, total = sum(len(cell[2]) for cell in result), sum(int(cell[2].sum()) for cell in result)
    elif name == "polars":
        rows, total = result.height, result["y"].sum()
    else:
        rows, total = result.num_rows, result["y"].to_numpy().sum()
    same = (rows, int(total)) == (len(series), int(series["y"].sum()))
    return "equal rows and total" if same else "ROWS DIFFER"


def line(rows, bottom, code, name, timing, data, rest):
    rate = input_bytes(data) / timing.seconds / 1e9
    return (f"{rows:>11,} {bottom:>7,} {code:>4} {name:<19} {timing.seconds:>8.3f} {timing.cores:>6.1f} "
            f"{rate:>6.2f}  {rest}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, nargs="+", default=[5_000_000, 20_000_000])
    parser.add_argument("--bottom", type=int, nargs="+", default=[800, 8_000, 40_000], help="daily")
    parser.add_argument("--hourly-bottom", type=int, nargs="*", default=[800])
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    utils.logger = Quiet()

    print(f"{'bookings':>11} {'bottom':>7} {'per':>4} {'formulation':<19} {'seconds':>8} {'cores':>6} {'GB/s':>6}  "
          f"ours (object, Arrow) is ...x faster; check")
    worst = {"pandas": float("inf"), "DuckDB": float("inf"), "numpy": float("inf")}
    sizes = [(b, "D") for b in args.bottom] + [(b, "H") for b in args.hourly_bottom]
    for rows in args.rows:
        for bottom, code in sizes:
            df = bookings(rows, bottom)
            arrow_frame = df.astype({level: "string[pyarrow]" for level in LEVELS})
            started = timed(lambda: pa.Table.from_pandas(df, preserve_index=False))
            table = started.result
            inputs = {"object": df, "Arrow": arrow_frame}
            mine = {kind: median_timed(lambda: ours(frame, code), args.repeat) for kind, frame in inputs.items()}
            series, S, tags = mine["object"].result
            same_on_arrow = mine["Arrow"].result[0].equals(series)
            want = keyed(series)
            runs = {
                "pandas": (pandas_anchor, df),
                "polars": (polars_anchor, df),
                "DuckDB UNION": (duckdb_union, df),
                "DuckDB ROLLUP": (duckdb_rollup, df),
                "DuckDB ROLLUP Arrow": (duckdb_rollup, table),
                "numpy": (numpy_anchor, numpy_input(df)),
            }
            fastest_duckdb = float("inf")
            for name, (anchor, data) in runs.items():
                other = median_timed(lambda: anchor(data, code), args.repeat)
                outcome = check(name, other.result, series, want)
                ratios = [other.seconds / mine[kind].seconds for kind in inputs]
                group = name.split()[0]
                if group == "DuckDB":
                    fastest_duckdb = min(fastest_duckdb, other.seconds)
                elif group in worst:
                    worst[group] = min(worst[group], *ratios)
                print(line(rows, bottom, code, name, other, data, f"{ratios[0]:>5.1f}x {ratios[1]:>5.1f}x  {outcome}"),
                      flush=True)
                del other
                gc.collect()
            worst["DuckDB"] = min(worst["DuckDB"], *(fastest_duckdb / mine[kind].seconds for kind in inputs))
            for kind, frame in inputs.items():
                rest = (f"{len(series):,} series rows, {sum(len(v) for v in tags.values()):,} nodes" if kind == "object"
                        else f"same series as on object input: {same_on_arrow}")
                print(line(rows, bottom, code, f"ours ({kind})", mine[kind], frame, rest), flush=True)
            print(f"{'':>11} {'':>7} {'':>4} {'(Arrow table built in':<19} {started.seconds:>8.3f} s)", flush=True)
            if (rows, bottom, code) == (5_000_000, 8_000, "D"):
                reversed_view = df.iloc[::-1]
                backwards = median_timed(lambda: ours(reversed_view, code), args.repeat)
                totals = series.groupby("unique_id")["y"].sum()
                coherent = np.array_equal(S.to_numpy() @ totals[S.columns].to_numpy(), totals[S.index].to_numpy())
                print(line(rows, bottom, code, "ours (reversed)", backwards, reversed_view,
                           f"same series: {backwards.result[0].equals(series)}; summing matrix coherent: {coherent}"),
                      flush=True)
                del backwards, reversed_view
            del mine, series, S, tags, want, df, arrow_frame, table, started, runs, inputs
            gc.collect()
    print(f"worst speed-up: {worst['pandas']:.1f}x pandas (target 10x), {worst['DuckDB']:.1f}x DuckDB's fastest "
          f"(target 4x); slowest against numpy: {1 / worst['numpy']:.1f}x its time (target at most 3x)")


if __name__ == "__main__":
    main()
