! The result check that the Fortran test programs share: a wrong result is
! reported on standard error (standard output holds only the library's own
! messages) and counted, and the program ends with an error stop when any
! check failed.
module test_expect
  implicit none
  integer :: nfail = 0
contains
  subroutine expect(what, got, want)
    character(len=*), intent(in) :: what
    integer, intent(in) :: got, want
    if (got /= want) then
      write (0, '(a, a, i0, a, i0)') what, ': result ', got, ', expected ', want
      nfail = nfail + 1
    end if
  end subroutine expect
end module test_expect
