"""Reads the window's grid through the accessibility bus, as a screen reader does, and checks what
it says of each row: the cell's text as its name, the verdict and outcome as its description."""
import sys
import time

import pyatspi

APP = "velmora-accesible"
# Row by row: the table's cell, and what its description must start with and hold.
EXPECTED = [
    ("clientes", "Previsto: rechazará (1217)", "Resultado: rechazada (1217)"),
    ("pedidos", "Previsto: cambiará", "Resultado: cambiada"),
    ("notas", "Previsto: sin comprobar", ""),
]
TABLE_COLUMN = 1  # of the view: the row numbers are its header


def find(accessible, role):
    if accessible is None:
        return None
    if accessible.getRole() == role:
        return accessible
    for index in range(accessible.childCount):
        found = find(accessible.getChildAtIndex(index), role)
        if found is not None:
            return found
    return None


def application(deadline):
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            if app is not None and app.name == APP:
                table = find(app, pyatspi.ROLE_TABLE)
                if table is not None:
                    return table
        time.sleep(0.1)
    return None


def main():
    # Generous: the bus, the display and a loaded machine; only a window that never appears fails.
    table = application(time.monotonic() + 120)
    if table is None:
        print(f"{APP} no apareció en el bus de accesibilidad", file=sys.stderr)
        return 1
    cells = table.queryTable()
    failures = []
    if cells.nRows != len(EXPECTED):
        failures.append(f"{cells.nRows} filas, se esperaban {len(EXPECTED)}")
    for row, (name, starts, holds) in enumerate(EXPECTED):
        for column in range(cells.nColumns):
            cell = cells.getAccessibleAt(row, column)
            said = cell.description
            if not said.startswith(starts) or holds not in said:
                failures.append(f"fila {row + 1}, columna {column + 1}: «{said}»")
        shown = cells.getAccessibleAt(row, TABLE_COLUMN).name
        if shown != name:
            failures.append(f"fila {row + 1}: se leyó «{shown}», no «{name}»")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
