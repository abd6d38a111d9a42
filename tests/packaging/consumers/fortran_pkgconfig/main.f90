! A Fortran program that links the installed library: it creates a small
! file with the short form of creation, writes its one grid and closes it.
program f_consumer
  implicit none
  integer, external :: v5dcreatesimple, v5dwrite, v5dclose
  character(len=10) :: varname(1)
  integer :: times(1), dates(1)
  real :: grid(2, 3, 1)

  varname(1) = 'T'
  times(1) = 120000
  dates(1) = 2026365
  grid = reshape((/ 1.0, 2.0, 3.0, 4.0, 5.0, 6.0 /), (/ 2, 3, 1 /))
  if (v5dcreatesimple('f_consumer.v5d ', 1, 1, 2, 3, 1, varname, times, dates, &
                      50.0, 1.0, 10.0, 1.0, 0.0, 1.0) /= 1) error stop 1
  if (v5dwrite(1, 1, grid) /= 1) error stop 1
  if (v5dclose() /= 1) error stop 1
  write (*, '(a)') 'Fortran consumer: ok'
end program f_consumer
