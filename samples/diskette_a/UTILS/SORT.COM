Directory sorter
