! Updating an existing file: a Fortran program writes a one-step file, opens
! it again, extends it to three time steps, writes a grid of the third step,
! changes a unit and closes it.  Refused calls show that a failed extension
! changes nothing, and that updating a missing file or a file that is not a
! v5d file leaves a current dataset without a file.  Grid values:
!   at creation: value(r, c, k) = 100*var + 10*k + r + c
!   step 3, variable 2: value(r, c, k) = 1000 + 10*k + r + c
program f_update
  use test_expect
  implicit none
  integer, external :: v5dcreatesimple, v5dupdate, v5dupdatetimes, v5dwrite
  integer, external :: v5dsetunits, v5dclose
  integer, parameter :: nr = 3, nc = 4, nl = 2
  character(len=10) :: varname(2)
  character(len=40) :: name
  integer :: times(3), dates(3), v
  real :: grid(nr, nc, nl)

  varname(1) = 'A'
  varname(2) = 'B'
  times = (/ 0, 60000, 120000 /)
  dates = (/ 99365, 99365, 1 /)
  name = 'upd.v5d'

  call expect('create', v5dcreatesimple(name, 1, 2, nr, nc, nl, varname, times, dates, &
                                        50.0, 0.5, 10.0, 0.5, 0.0, 1.0), 1)
  do v = 1, 2
    call fill(grid, 100*v)
    call expect('write', v5dwrite(1, v, grid), 1)
  end do
  call expect('close', v5dclose(), 1)

  call expect('update', v5dupdate(name), 1)
  call expect('updatetimes 0', v5dupdatetimes(0, times, dates), 0)
  call expect('updatetimes 401', v5dupdatetimes(401, times, dates), 0)
  dates(3) = -5
  call expect('updatetimes dates(3)', v5dupdatetimes(3, times, dates), 0)
  times(2) = -7
  dates(2) = -8
  call expect('updatetimes times(2)', v5dupdatetimes(3, times, dates), 0)
  ! Still one time step.
  call fill(grid, 1000)
  call expect('write step 2 of 1', v5dwrite(2, 1, grid), 0)

  times = (/ 0, 60000, 120000 /)
  dates = (/ 99365, 99365, 1 /)
  call expect('updatetimes', v5dupdatetimes(3, times, dates), 1)
  call expect('write step 3', v5dwrite(3, 2, grid), 1)
  call expect('write step 4', v5dwrite(4, 1, grid), 0)
  call expect('units', v5dsetunits(1, 'kg      '), 1)
  call expect('close update', v5dclose(), 1)

  call expect('update missing', v5dupdate('missing.v5d '), 0)
  call expect('close missing', v5dclose(), 0)

  open (unit=10, file='notv5d.txt', status='replace', action='write')
  write (10, '(a)') 'hello'
  close (10)
  call expect('update text file', v5dupdate('notv5d.txt '), 0)
  call expect('write text file', v5dwrite(1, 1, grid), 0)
  call expect('close text file', v5dclose(), 0)

  if (nfail > 0) error stop 1

contains

  subroutine fill(g, base)
    real, intent(out) :: g(nr, nc, nl)
    integer, intent(in) :: base
    integer :: r, c, k
    do k = 1, nl
      do c = 1, nc
        do r = 1, nr
          g(r, c, k) = real(base + 10*k + r + c)
        end do
      end do
    end do
  end subroutine fill

end program f_update
