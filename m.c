/*
 * Times three external routines, each called with the argument 200000000, and prints the seconds
 * taken, in two rounds.
 */
#include <stdio.h>
#include <time.h>
void run_lahf(long), run_pushf(long), run_none(long);
static double t(void(*f)(long)){struct timespec a,b;clock_gettime(CLOCK_MONOTONIC,&a);f(200000000);clock_gettime(CLOCK_MONOTONIC,&b);return (b.tv_sec-a.tv_sec)+(b.tv_nsec-a.tv_nsec)*1e-9;}
int main(){for(int i=0;i<2;i++)printf("lahf %.3f pushf %.3f none %.3f\n",t(run_lahf),t(run_pushf),t(run_none));}
